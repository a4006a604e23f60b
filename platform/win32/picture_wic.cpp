// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wincodec.h>
// clang-format on

#include "picture_wic.h"

#include <cstring>

#include "display_scale_win32.h"
#include "seam/display_scale.h"
#include "seam/system.h"

namespace win32 {
namespace {

// Upper-cases a copy in place with the system's case rules, so the names and types given to
// FindResourceW always reach it in upper case.
std::wstring Upper(std::wstring text) {
  CharUpperBuffW(text.data(), DWORD(text.size()));
  return text;
}

// The source converted to sRGB when it carries a colour profile of its own;
// the source itself otherwise, or when the system cannot transform it.
ComPtr<IWICBitmapSource> ColourManaged(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
  // The frame's own source, returned unchanged whenever any step of the colour conversion fails.
  ComPtr<IWICBitmapSource> plain;
  frame->QueryInterface(IID_IWICBitmapSource, plain.void_out());
  UINT count = 0;
  // The first call only counts the frame's colour contexts; a frame with none needs no conversion.
  if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) return plain;
  ComPtr<IWICColorContext> source, target;
  ComPtr<IWICColorTransform> transform;
  if (FAILED(factory->CreateColorContext(source.out())) ||
      FAILED(factory->CreateColorContext(target.out())) ||
      FAILED(factory->CreateColorTransformer(transform.out())))
    return plain;
  // The second call fills the empty context made above with the frame's first profile.
  IWICColorContext* contexts[] = {source.get()};
  UINT got = 0;
  if (FAILED(frame->GetColorContexts(1, contexts, &got)) || got == 0 ||
      FAILED(target->InitializeFromExifColorSpace(1)) ||  // 1: sRGB
      FAILED(transform->Initialize(plain.get(), source.get(), target.get(),
                                   GUID_WICPixelFormat32bppBGRA)))
    return plain;
  ComPtr<IWICBitmapSource> managed;
  transform->QueryInterface(IID_IWICBitmapSource, managed.void_out());
  return managed ? managed : plain;
}

// The device size of a picture drawn at art_scale percent, on a display of
// this scale: its design size (the 1x picture's) mapped to the display.
seam::Size DisplaySize(UINT width, UINT height, int art_scale, double scale) {
  // art_scale 150 passes 1.5, so a picture 300 wide from that set has the 1x width 200, which a
  // display of scale 1.25 then maps back to device pixels.
  seam::Size design = seam::ToDesign(seam::Size{int(width), int(height)}, art_scale / 100.0);
  return seam::ToDevice(design, scale);
}

// The steps run in order: WIC factory, memory stream, first frame, colour managed, converted to
// premultiplied BGRA, scaled if needed, then copied into a DIB section; any failed step yields
// nullopt.
std::optional<DecodedImage> Decode(const void* bytes, DWORD size, int art_scale, double scale) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, factory.void_out())))
    return std::nullopt;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)))
    return std::nullopt;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                              decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())))
    return std::nullopt;
  ComPtr<IWICBitmapSource> source = ColourManaged(factory.get(), frame.get());
  ComPtr<IWICFormatConverter> converter;
  if (!source || FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(source.get(), GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return std::nullopt;
  UINT width = 0, height = 0;
  // An empty picture is rejected here, before the scaler and the DIB section are sized from it.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) return std::nullopt;
  // Premultiplied before scaling, so transparent pixels lend no colour to
  // their neighbours.
  ComPtr<IWICBitmapSource> pixels;
  converter->QueryInterface(IID_IWICBitmapSource, pixels.void_out());
  const seam::Size want = DisplaySize(width, height, art_scale, scale);
  // The scaler is added only when the display size differs from the decoded one, so a set that
  // already matches is copied as decoded.
  if (want.width != int(width) || want.height != int(height)) {
    ComPtr<IWICBitmapScaler> scaler;
    if (want.width <= 0 || want.height <= 0 || FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(pixels.get(), UINT(want.width), UINT(want.height),
                                  WICBitmapInterpolationModeFant)))
      return std::nullopt;
    // pixels ends up null if this cast fails, which the check below catches.
    pixels = scaler.As<IWICBitmapSource>(IID_IWICBitmapSource);
    width = UINT(want.width);
    height = UINT(want.height);
  }
  if (!pixels) return std::nullopt;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  // A negative height makes the DIB top-down, matching the row order CopyPixels writes.
  info.bmiHeader.biHeight = -LONG(height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  DecodedImage image;
  image.bitmap =
      GdiObject<HBITMAP>(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!image.bitmap || !bits) return std::nullopt;
  // Four bytes per 32-bit pixel; such rows already meet the DWORD row alignment of a DIB, so the
  // stride needs no padding.
  const UINT stride = width * 4;
  if (FAILED(pixels->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits))))
    return std::nullopt;
  image.width = int(width);
  image.height = int(height);
  return image;
}

}  // namespace

// "main/close.png": the last dot is followed by no '/', so ".png" is dropped, the '/' becomes '_',
// and the result is "MAIN_CLOSE". In "v1.0/close" a '/' follows the dot, so it stays and the name
// is "V1.0_CLOSE".
std::wstring PictureResourceName(const std::string& picture) {
  std::string name = picture;
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return Upper(Widen(name));
}

std::wstring ScaledResourceName(const std::wstring& name, int art_scale) {
  // The 100 % set carries no suffix, so 100 returns the name unchanged.
  if (art_scale == 100) return name;
  return name + L"_" + std::to_wstring(art_scale);
}

std::optional<DecodedImage> DecodePngResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type, double scale) {
  const std::wstring upper_name = Upper(name), upper_type = Upper(type);
  // The set for this scale is tried first; on fallback art_scale is reset to 100 so Decode treats
  // the picture as the 1x one and scales it for the display.
  int art_scale = seam::ArtScaleFor(scale);
  HRSRC found =
      FindResourceW(module, ScaledResourceName(upper_name, art_scale).c_str(), upper_type.c_str());
  if (!found) {
    art_scale = 100;
    found = FindResourceW(module, upper_name.c_str(), upper_type.c_str());
  }
  // Only a resource missing in both sets throws; a resource that is found but cannot be loaded or
  // decoded gives nullopt.
  if (!found) throw seam::ResourceError("no resource " + Narrow(name.data(), name.size()));
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(module, found);
  if (!bytes || size == 0) return std::nullopt;
  return Decode(bytes, size, art_scale, scale);
}

// An empty name returns null without touching the cache.
const DecodedImage* PictureCache::Get(const std::string& picture, UINT dpi) {
  if (picture.empty()) return nullptr;
  auto it = cache_.find({picture, dpi});
  if (it == cache_.end()) {
    std::unique_ptr<DecodedImage> decoded;
    try {
      // The key pairs name and dpi, so one picture seen on displays of two scales is decoded once
      // for each.
      if (auto image =
              DecodePngResource(module_, PictureResourceName(picture), L"PNG", ScaleOf(dpi)))
        decoded = std::make_unique<DecodedImage>(std::move(*image));
    } catch (const seam::ResourceError&) {
      // A picture the build does not carry draws nothing.
    }
    // A null result is stored too, so a missing or undecodable picture is tried only once per name
    // and dpi.
    it = cache_.emplace(std::make_pair(picture, dpi), std::move(decoded)).first;
  }
  return it->second.get();
}

}  // namespace win32
