#include "core/random.h"

namespace core {

Random::Random(std::uint64_t seed) : gen_(seed) {}
Random::Random() : gen_(std::random_device{}()) {}

double Random::uniform(double a, double b) {
    std::lock_guard<std::mutex> lk(m_);
    return std::uniform_real_distribution<double>(a, b)(gen_);
}

double Random::gauss(double mu, double sigma) {
    std::lock_guard<std::mutex> lk(m_);
    return std::normal_distribution<double>(mu, sigma)(gen_);
}

std::int64_t Random::randint(std::int64_t a, std::int64_t b) {
    std::lock_guard<std::mutex> lk(m_);
    return std::uniform_int_distribution<std::int64_t>(a, b)(gen_);
}

double Random::random() { return uniform(0.0, 1.0); }

}  // namespace core
