// The skinned push button of both frameless windows: a picture control that
// swaps between its normal, hover and pressed pictures and keeps the click
// behaviour of an ordinary control.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "seam/window.h"

namespace skin {

using TOnMouseEvent = std::function<void(const seam::MouseMessage& Msg)>;

class TImgBtn : public seam::ControlEvents {
 public:
  // picture: the look the window's layout stores (shown at first).
  TImgBtn(seam::Window& owner, const std::string& name, seam::Rect bounds,
          const seam::Picture& picture, const seam::Picture& pic_down, const seam::Picture& pic_up);
  ~TImgBtn() override;
  TImgBtn(const TImgBtn&) = delete;
  TImgBtn& operator=(const TImgBtn&) = delete;

  // The picture shown now.
  seam::Picture Picture() const { return image_->GetPicture(); }
  // Setting a state picture does not change what is shown.
  void SetPic(const seam::Picture& p) { Pic = p; }
  void SetPicDown(const seam::Picture& p) { PicDown = p; }
  void SetPicUp(const seam::Picture& p) { PicUp = p; }
  void SetLeft(int left);
  seam::Rect Bounds() const { return image_->Bounds(); }

  bool Supported = true;
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  TOnMouseEvent OnMouseDown;
  TOnMouseEvent OnMouseEnter;
  TOnMouseEvent OnMouseLeave;
  TOnMouseEvent OnMouseUp;

  // The control's mouse reports (public for the platform's dispatch).
  void LeftButtonDown(const seam::MouseMessage& Msg) override;
  void LeftButtonUp(const seam::MouseMessage& Msg) override;
  void LeftButtonDoubleClick(const seam::MouseMessage& Msg) override;
  void MouseEnter(const seam::MouseMessage& Msg) override;
  void MouseLeave(const seam::MouseMessage& Msg) override;

 private:
  void Show(const seam::Picture& p) { image_->SetPicture(p); }
  bool Inside(const seam::MouseMessage& Msg) const;

  std::unique_ptr<seam::Image> image_;
  seam::Picture Pic;
  seam::Picture PicDown;
  seam::Picture PicUp;
  bool FPressed = false;
  bool clicked_ = false;  // the base control's mark: pressed here, click due on release
};

}  // namespace skin
