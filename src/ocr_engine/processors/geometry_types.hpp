#pragma once
// Points and text boxes shared by detection, cropping and the results.
#include <vector>

namespace vorn_ocr::processors {

// x grows to the right, y downward, in pixels of the image the point refers to.
struct Point {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Point&, const Point&) = default;
};

// One text box. In quad mode four corners: top-left, top-right, bottom-right, bottom-left (clockwise
// on the screen).
struct BoundingBox {
  std::vector<Point> points;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

}  // namespace vorn_ocr::processors

namespace vorn_ocr {
using processors::BoundingBox;
using processors::Point;
}  // namespace vorn_ocr
