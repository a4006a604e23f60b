/*
 * Implements the fake form and its image and label controls. Each object enters itself by name in
 * the platform's map when built and leaves it when destroyed, and controls are created through a
 * FakeWindow's Add methods. Launcher calls are logged as "<name>.<Call> ...". Press, Release,
 * Enter, Leave and similar methods let a test raise mouse events into a control's events object.
 * FakeWindow keeps its own visibility, state and bounds, and sends bounds changes through
 * TakeBounds so that resize vetoes and move notices follow one path.
 */
#include "fake/fake_platform.h"
#include "fake/record_text.h"

namespace fake {
namespace {

// Only the id and the coordinates are set. Coordinates are cast to 16 bits, so values outside
// -32768..32767 wrap.
seam::MouseMessage Mouse(unsigned id, int x, int y) {
  seam::MouseMessage m;
  m.id = id;
  m.x = static_cast<std::int16_t>(x);
  m.y = static_cast<std::int16_t>(y);
  return m;
}

}  // namespace

// ---- FakeImage

FakeImage::FakeImage(Platform& platform, std::string name, seam::Rect bounds, seam::Picture picture)
    : platform_(platform), name_(std::move(name)), bounds_(bounds), picture_(std::move(picture)) {
  platform_.images_[name_] = this;
}

FakeImage::~FakeImage() { platform_.images_.erase(name_); }

void FakeImage::SetPicture(const seam::Picture& picture) {
  picture_ = picture;
  platform_.log.Add(name_ + ".SetPicture " + picture);
}

void FakeImage::SetBounds(seam::Rect bounds) {
  bounds_ = bounds;
  platform_.log.Add(name_ + ".SetBounds " + RectText(bounds));
}

void FakeImage::CaptureMouse() { platform_.log.Add(name_ + ".CaptureMouse"); }
void FakeImage::ReleaseMouse() { platform_.log.Add(name_ + ".ReleaseMouse"); }

void FakeImage::Press(int x, int y) {
  // A press raises the generic MouseDown first and then LeftButtonDown. With no events object,
  // nothing is raised.
  if (!events_) return;
  events_->MouseDown(seam::MouseButton::Left, {x, y});
  events_->LeftButtonDown(Mouse(seam::msg::kLButtonDown, x, y));
}
void FakeImage::Release(int x, int y) {
  if (events_) events_->LeftButtonUp(Mouse(seam::msg::kLButtonUp, x, y));
}
void FakeImage::DoubleClickPress(int x, int y) {
  if (events_) events_->LeftButtonDoubleClick(Mouse(seam::msg::kLButtonDblClk, x, y));
}
void FakeImage::Enter() {
  if (events_) events_->MouseEnter(Mouse(seam::msg::kMouseEnter, 0, 0));
}
void FakeImage::Leave() {
  if (events_) events_->MouseLeave(Mouse(seam::msg::kMouseLeave, 0, 0));
}
void FakeImage::MouseDown(seam::MouseButton button) {
  // Always reports the point {1, 1}, whatever the button.
  if (events_) events_->MouseDown(button, {1, 1});
}

// ---- FakeLabel

FakeLabel::FakeLabel(Platform& platform, std::string name, std::string caption,
                     seam::Point position, int pixel_height)
    : platform_(platform),
      name_(std::move(name)),
      caption_(std::move(caption)),
      position_(position),
      pixel_height_(pixel_height) {
  platform_.labels_[name_] = this;
}

FakeLabel::~FakeLabel() { platform_.labels_.erase(name_); }

void FakeLabel::SetCaption(const std::string& text) {
  caption_ = text;
  platform_.log.Add(name_ + ".SetCaption " + text);
}

void FakeLabel::SetColors(seam::Color background, seam::Color text) {
  platform_.log.Add(name_ + ".SetColors " + ColorText(background) + " " + ColorText(text));
}

seam::Rect FakeLabel::Bounds() const {
  int characters = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte "é" counts
  // once. Width is characters times half the pixel height: "Play" at 16 pixels gives 4 * 16 / 2 =
  // 32 wide and 16 high.
  for (unsigned char c : caption_)
    if ((c & 0xC0) != 0x80) ++characters;
  return {position_.x, position_.y, characters * pixel_height_ / 2, pixel_height_};
}

// ---- FakeWindow

FakeWindow::FakeWindow(Platform& platform, const seam::FormDesign& design, seam::WindowId id)
    : platform_(platform),
      name_(design.name),
      id_(id),
      bounds_(design.bounds),
      normal_bounds_(design.bounds) {
  platform_.forms_[name_] = this;
}

FakeWindow::~FakeWindow() {
  platform_.log.Add(name_ + ".Destroy");
  platform_.forms_.erase(name_);
}

void FakeWindow::Show() {
  visible_ = true;
  platform_.log.Add(name_ + ".Show");
}

void FakeWindow::Hide() {
  visible_ = false;
  platform_.log.Add(name_ + ".Hide");
}

void FakeWindow::SetState(seam::WindowState state) {
  // Logged even when the state is unchanged, before the early return.
  platform_.log.Add(name_ + ".SetState " + StateText(state));
  if (state == state_) return;
  // Leaving Normal saves the current bounds so that a later return to Normal restores them.
  if (state_ == seam::WindowState::Normal) normal_bounds_ = bounds_;
  state_ = state;
  if (state == seam::WindowState::Maximized) {
    // The maximized size comes from MaxSize when the events object supplies one, otherwise from
    // the work area, and is placed at the work area's corner. With work_area {0, 0, 1920, 1040}
    // and no maximum the window gets {0, 0, 1920, 1040}. Minimizing leaves the bounds as they are.
    std::optional<seam::Size> max = events_ ? events_->MaxSize() : std::nullopt;
    seam::Rect area = platform_.work_area;
    seam::Size size = max.value_or(seam::Size{area.width, area.height});
    TakeBounds({area.left, area.top, size.width, size.height});
  } else if (state == seam::WindowState::Normal) {
    TakeBounds(normal_bounds_);
  }
}

void FakeWindow::SetBounds(seam::Rect bounds) {
  // Only SetBounds logs; MoveTo, ResizeTo and state changes reach TakeBounds silently.
  platform_.log.Add(name_ + ".SetBounds " + RectText(bounds));
  TakeBounds(bounds);
}

void FakeWindow::TakeBounds(seam::Rect bounds) {
  // A CanResize veto keeps the old width and height, but the new position is still taken. Moved is
  // raised after bounds_ is updated, so its handler reads the new bounds.
  bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  bool moved = bounds.left != bounds_.left || bounds.top != bounds_.top;
  if (resized && events_) {
    bool allow = true;
    events_->CanResize(bounds.width, bounds.height, allow);
    if (!allow) {
      bounds.width = bounds_.width;
      bounds.height = bounds_.height;
    }
  }
  bounds_ = bounds;
  if (moved && events_) events_->Moved();
}

void FakeWindow::MoveTo(int left, int top) {
  TakeBounds({left, top, bounds_.width, bounds_.height});
}
void FakeWindow::ResizeTo(int width, int height) {
  TakeBounds({bounds_.left, bounds_.top, width, height});
}

void FakeWindow::BringToTop() { platform_.log.Add(name_ + ".BringToTop"); }
void FakeWindow::BringToFront() {
  // A minimized window becomes Normal here without a SetState entry and without restoring the
  // saved normal bounds.
  if (state_ == seam::WindowState::Minimized) state_ = seam::WindowState::Normal;
  platform_.log.Add(name_ + ".BringToFront");
}

void FakeWindow::BeginMove(seam::MoveLoop loop) {
  platform_.log.Add(name_ + ".BeginMove " +
                    (loop == seam::MoveLoop::CaptionDrag ? "caption" : "syscommand"));
}

void FakeWindow::SetColor(seam::Color color) {
  platform_.log.Add(name_ + ".SetColor " + ColorText(color));
}
void FakeWindow::SetColorKey(seam::Color key) {
  platform_.log.Add(name_ + ".SetColorKey " + ColorText(key));
}
void FakeWindow::MakeLayered() { platform_.log.Add(name_ + ".MakeLayered"); }

bool FakeWindow::PresentLayeredImage(const std::string& name, const std::string& type) {
  platform_.log.Add(name_ + ".PresentLayeredImage " + name + " " + type);
  // The fixed size passes through TakeBounds, so a CanResize veto keeps the old size.
  TakeBounds({bounds_.left, bounds_.top, 1191, 549});
  return true;
}

bool FakeWindow::RegisterHotKey(int id, unsigned modifiers, unsigned key) {
  platform_.log.Add(name_ + ".RegisterHotKey " + Hex(static_cast<unsigned>(id)) + " " +
                    std::to_string(modifiers) + " " + Hex(key));
  // Always reports success and records the id and key in hex.
  return true;
}

void FakeWindow::UnregisterHotKey(int id) {
  platform_.log.Add(name_ + ".UnregisterHotKey " + Hex(static_cast<unsigned>(id)));
}

std::unique_ptr<seam::Image> FakeWindow::AddImage(const std::string& name, seam::Rect bounds,
                                                  const seam::Picture& picture, bool) {
  return std::make_unique<FakeImage>(platform_, name, bounds, picture);
}

std::unique_ptr<seam::Label> FakeWindow::AddLabel(const std::string& name, seam::Point position,
                                                  const std::string& caption,
                                                  const seam::FontDesign& font, bool) {
  return std::make_unique<FakeLabel>(platform_, name, caption, position, font.pixel_height);
}

std::unique_ptr<seam::Browser> FakeWindow::AddBrowser(const std::string& name, seam::Rect bounds,
                                                      const seam::BrowserOptions&) {
  return std::make_unique<FakeBrowser>(platform_, name, bounds);
}

}  // namespace fake
