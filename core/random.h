#pragma once
// A seedable random source that several threads may share.

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace core {

class Random {
public:
    explicit Random(std::uint64_t seed);
    Random();  // seeded from the system's entropy
    // Uniform real in [a, b).
    double uniform(double a, double b);
    // Gaussian with mean mu and standard deviation sigma.
    double gauss(double mu, double sigma);
    // Uniform integer in [a, b], both ends included.
    std::int64_t randint(std::int64_t a, std::int64_t b);
    // Uniform real in [0, 1).
    double random();
    template <class T>
    const T& choice(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(randint(0, static_cast<std::int64_t>(v.size()) - 1))];
    }

private:
    std::mutex m_;
    std::mt19937_64 gen_;
};

}  // namespace core
