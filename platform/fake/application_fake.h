// The test platform's timers and pop-up menus.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "seam/application.h"

namespace fake {

// Platform is only named here; the timer and menu reach it through the references they hold.
class Platform;

// Holds the interval, enabled flag and handler that the launcher sets, so a test can read them
// back and fire ticks by hand. Platform::Timer(number) finds a timer by its position in the
// platform's timer list and fails once that slot is null.
class FakeTimer : public seam::Timer {
 public:
  FakeTimer(Platform& platform, int number) : platform_(platform), number_(number) {}
  ~FakeTimer() override;
  void SetInterval(unsigned milliseconds) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
  // Test-side read of the last interval set, or 0 before any SetInterval call.
  unsigned interval() const { return interval_; }
  // The interval has passed (only an enabled timer ticks).
  void Tick();

 private:
  Platform& platform_;
  int number_;
  unsigned interval_ = 0;
  bool enabled_ = false;
  std::function<void()> handler_;
};

// Platform::Menu(name) looks a menu up by the name it was created with.
class FakeMenu : public seam::PopupMenu {
 public:
  FakeMenu(Platform& platform, std::string name);
  ~FakeMenu() override;
  void AddItem(const std::string& name, const std::string& caption,
               std::function<void()> on_click) override;
  void AddSeparator(const std::string& name) override;
  void Popup(seam::Point screen) override;

  // Pairs the name a test refers to with the caption and callback passed to AddItem.
  struct Item {
    std::string name, caption;
    std::function<void()> on_click;
  };
  const std::vector<Item>& items() const { return items_; }
  // The player chooses an item.
  void Click(const std::string& item);

 private:
  Platform& platform_;
  std::string name_;
  std::vector<Item> items_;
};

}  // namespace fake
