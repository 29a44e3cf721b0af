#pragma once
// Puts an image on a window with GDI: what the Windows halves of the test
// games draw their frames with.

#include <windows.h>

#include <opencv2/core.hpp>

namespace test_support {

// A continuous BGRA image with its top-left corner at (x, y) of the device
// context; false when GDI drew nothing.
inline bool draw_bgra(HDC dc, int x, int y, const cv::Mat& bgra) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bgra.cols;
    bi.bmiHeader.biHeight = -bgra.rows;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(bgra.cols), static_cast<DWORD>(bgra.rows), 0, 0, 0,
                             static_cast<UINT>(bgra.rows), bgra.data, &bi, DIB_RGB_COLORS) != 0;
}

// Answers WM_PAINT with the whole of a window's BGRA image (none: nothing
// drawn, the window validated all the same).
inline void paint_bgra(HWND w, const cv::Mat* bgra) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    if (bgra && !bgra->empty())
        draw_bgra(dc, 0, 0, *bgra);
    EndPaint(w, &ps);
}

}  // namespace test_support
