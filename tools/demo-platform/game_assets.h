// The demo game's resources, drawn and written by code: sprites (.png),
// backdrops (.jpg), settings (.conf) and animation data (.dat), under one
// version folder, as a game platform's resource server holds them.
#pragma once

#include <string>
#include <vector>

namespace demo {

// The version folder's number: resource addresses are /res/<number>/...
inline constexpr int kResourceVersion = 1;

// Relative paths of every resource, "/" separated, in the order the game
// loads them ("conf/assets.conf" lists them too).
std::vector<std::string> GameAssetPaths();

// Writes every resource into folder (created when missing). Throws
// std::runtime_error when a file cannot be written.
void WriteGameAssets(const std::string& folder);

}  // namespace demo
