#include "ImgBtn.h"

namespace skin {

TImgBtn::TImgBtn(seam::Window& owner, const std::string& name, seam::Rect bounds,
                 const seam::Picture& picture, const seam::Picture& pic_down,
                 const seam::Picture& pic_up)
    : image_(owner.AddImage(name, bounds, picture, false)), PicDown(pic_down), PicUp(pic_up) {
  image_->SetEvents(this);
}

TImgBtn::~TImgBtn() { image_->SetEvents(nullptr); }

void TImgBtn::SetLeft(int left) {
  seam::Rect r = image_->Bounds();
  if (r.left == left) return;
  r.left = left;
  image_->SetBounds(r);
}

bool TImgBtn::Inside(const seam::MouseMessage& Msg) const {
  seam::Rect r = image_->Bounds();
  return Msg.x >= 0 && Msg.y >= 0 && Msg.x < r.width && Msg.y < r.height;
}

void TImgBtn::MouseEnter(const seam::MouseMessage& Msg) {
  if (!Supported) return;
  Show(FPressed ? PicDown : PicUp);
  if (OnMouseEnter) OnMouseEnter(Msg);
}

void TImgBtn::MouseLeave(const seam::MouseMessage& Msg) {
  if (!Supported) return;
  Show(FPressed ? PicDown : Pic);
  if (OnMouseLeave) OnMouseLeave(Msg);
}

void TImgBtn::LeftButtonDown(const seam::MouseMessage& Msg) {
  if (Supported) {
    FPressed = true;
    Show(PicDown);
  }
  image_->CaptureMouse();
  clicked_ = true;
  if (Supported && OnMouseDown) OnMouseDown(Msg);
}

// The second press of a double click is no press for this button: it is
// captured like any press but marks no click, so the pair yields one click.
void TImgBtn::LeftButtonDoubleClick(const seam::MouseMessage&) {
  image_->CaptureMouse();
  if (OnDblClick) OnDblClick();
}

void TImgBtn::LeftButtonUp(const seam::MouseMessage& Msg) {
  image_->ReleaseMouse();
  // The click runs while the pressed picture is still shown.
  if (clicked_) {
    clicked_ = false;
    if (Inside(Msg) && OnClick) OnClick();
  }
  if (!Supported) return;
  Show(FPressed ? Pic : PicUp);
  FPressed = false;
  if (OnMouseUp) OnMouseUp(Msg);
}

}  // namespace skin
