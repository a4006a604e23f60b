// OpenSSL objects owned by std::unique_ptr with their own free functions.
#pragma once

#include <memory>

namespace gtkb {

template <typename T, void (*Free)(T*)>
struct OpenSslFreer {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OpenSslOwned = std::unique_ptr<T, OpenSslFreer<T, Free>>;

}  // namespace gtkb
