/*
 * Compares each reported move or resize with stored expectations. The expect_ methods store them
 * before the shell is asked; absorb() uses up position and size separately, since they come in
 * separate events and in either order. placement_ outlives the first match and ends with the
 * second, or with a mismatch.
 */
#include "core_shell/app_manager/window_manager/own_geometry.hpp"

#include <cstdlib>

namespace ulmaren_lib::core_shell::app_manager::window_manager {
namespace {

// The 64-bit parameters keep unsigned sizes from wrapping: 799 against 800 differs by 1 and passes
// with tolerance 1, while 798 fails.
bool near(std::int64_t a, std::int64_t b, std::uint32_t tolerance) { return std::llabs(a - b) <= tolerance; }

}  // namespace

void OwnGeometry::expect_position(platform::PhysicalPosition position, std::uint32_t tolerance) {
  std::lock_guard lock(mutex_);
  position_ = position;
  position_tolerance_ = tolerance;
}

void OwnGeometry::expect_size(platform::PhysicalSize size, std::uint32_t tolerance) {
  std::lock_guard lock(mutex_);
  size_ = size;
  size_tolerance_ = tolerance;
}

void OwnGeometry::expect_placement(platform::PhysicalPosition position, platform::PhysicalSize size,
                                   std::uint32_t tolerance) {
  // Both calls lock the non-recursive mutex_ themselves, so it is taken here only afterwards.
  expect_position(position, tolerance);
  expect_size(size, tolerance);
  std::lock_guard lock(mutex_);
  placement_ = Placement{position, size};
}

std::optional<OwnGeometry::Placement> OwnGeometry::pending_placement() const {
  std::lock_guard lock(mutex_);
  return placement_;
}

bool OwnGeometry::absorb(const platform::WindowEvent& event) {
  std::lock_guard lock(mutex_);
  switch (event.kind()) {
    case platform::WindowEventKind::Moved: {
      const auto reported = event.position();
      if (!position_ || !near(reported.x, position_->x, position_tolerance_) ||
          !near(reported.y, position_->y, position_tolerance_)) {
        // Only the placement is dropped; position_ stays, so a later report of the requested
        // position is still absorbed.
        placement_.reset();
        return false;
      }
      position_.reset();
      if (!size_) placement_.reset();
      return true;
    }
    case platform::WindowEventKind::Resized: {
      const auto reported = event.size();
      if (!size_ || !near(reported.width, size_->width, size_tolerance_) ||
          !near(reported.height, size_->height, size_tolerance_)) {
        placement_.reset();
        return false;
      }
      size_.reset();
      if (!position_) placement_.reset();
      return true;
    }
    default: return false;
  }
}

}  // namespace ulmaren_lib::core_shell::app_manager::window_manager
