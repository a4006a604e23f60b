// The process-wide WinInet settings of the embedded browsers and their URL
// cache.
#pragma once

#include <memory>

#include "seam/network.h"

namespace win32 {

class WinInetNetwork : public seam::BrowserNetwork {
 public:
  WinInetNetwork();
  ~WinInetNetwork() override;
  bool SetOption(int option, std::uint32_t value) override;
  bool SetOption(int option) override;
  bool SetProxy(const seam::SocksProxy& proxy) override;
  seam::UrlCache* BrowserUrlCache() override { return url_cache_.get(); }

 private:
  std::unique_ptr<seam::UrlCache> url_cache_;
};

std::unique_ptr<seam::UrlCache> CreateWinInetUrlCache();

}  // namespace win32
