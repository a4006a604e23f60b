// Every picture the launcher's windows name is in the GResource bundle under
// "/launcher/", and gdk-pixbuf, the gtk backend's decoder, reads it at a size
// that fits the control showing it. The windows are built on the test
// platform as the program entry builds them, and each image control is
// hovered and pressed so that its hover and pressed pictures show too.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/shell/shell_rig.h"

namespace {

struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  bool alpha = false;
  std::string error;
};

Decoded Decode(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), &error);
  Decoded d;
  if (!pixbuf) {
    d.error = error ? error->message : "no picture";
    if (error) g_error_free(error);
    return d;
  }
  d.ok = true;
  d.width = gdk_pixbuf_get_width(pixbuf);
  d.height = gdk_pixbuf_get_height(pixbuf);
  d.alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  g_object_unref(pixbuf);
  return d;
}

// The pictures an image control shows: at rest, under the pointer, pressed,
// and after a release away from it (which clicks nothing).
std::set<std::string> PicturesOf(fake::FakeImage& image) {
  std::set<std::string> seen{image.GetPicture()};
  image.Enter();
  seen.insert(image.GetPicture());
  image.Press();
  seen.insert(image.GetPicture());
  image.Leave();
  image.Release(-100, -100);
  seen.insert(image.GetPicture());
  return seen;
}

// Every file under a resource folder, as paths below "/launcher/".
void Walk(const std::string& folder, const std::string& below, std::set<std::string>& out) {
  char** children =
      g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(children, nullptr) << folder;
  for (char** c = children; *c; ++c) {
    std::string child = *c;
    if (child.back() == '/')
      Walk(folder + child, below + child, out);
    else
      out.insert(below + child);
  }
  g_strfreev(children);
}

class ArtResources : public ::testing::Test {
 protected:
  shell::test::Stage stage;
  std::unique_ptr<shell::test::Rig> rig = std::make_unique<shell::test::Rig>(stage);
};

TEST_F(ArtResources, EveryPictureOfTheWindowsIsInTheBundleAndFitsItsControl) {
  std::vector<std::string> names = stage.platform.ImageNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    fake::FakeImage& image = stage.platform.Image(name);
    const seam::Rect bounds = image.Bounds();
    std::set<std::string> pictures = PicturesOf(image);
    pictures.erase("");
    ASSERT_FALSE(pictures.empty()) << name << " shows no picture";
    for (const std::string& picture : pictures) {
      SCOPED_TRACE(name + " " + picture);
      Decoded d = Decode("/launcher/" + picture);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_TRUE(d.alpha);
      EXPECT_LE(d.width, bounds.width);
      EXPECT_LE(d.height, bounds.height);
      if (pictures.size() > 1) {  // a button: its pictures are its size
        EXPECT_EQ(d.width, bounds.width);
        EXPECT_EQ(d.height, bounds.height);
      }
    }
  }
}

TEST_F(ArtResources, TheSkinTheBackgroundWindowPresentsIsInTheBundle) {
  std::vector<std::string> shown = stage.platform.log.Starting("BgWindow.PresentLayeredImage ");
  ASSERT_EQ(shown.size(), 1u);
  std::istringstream words(shown[0].substr(shown[0].find(' ') + 1));
  std::string name, type;
  words >> name >> type;  // resource names are matched without regard to case
  for (char& c : type) c = g_ascii_tolower(c);
  Decoded d = Decode("/launcher/" + name + "." + type);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 1191);
  EXPECT_EQ(d.height, 549);
  EXPECT_TRUE(d.alpha);
}

TEST(ArtBundle, HoldsTheApplicationIconAtEverySize) {
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    Decoded d = Decode("/launcher/icon/" + std::to_string(size) + ".png");
    ASSERT_TRUE(d.ok) << size << ": " << d.error;
    EXPECT_EQ(d.width, size);
    EXPECT_EQ(d.height, size);
    EXPECT_TRUE(d.alpha);
  }
}

TEST(ArtBundle, HoldsExactlyTheRenderedPictures) {
  std::set<std::string> expected;
  std::istringstream list(LAUNCHER_ART_PICTURES);
  for (std::string name; std::getline(list, name, ',');) expected.insert(name + ".png");
  std::set<std::string> found;
  Walk("/launcher/", "", found);
  EXPECT_EQ(found, expected);
}

}  // namespace
