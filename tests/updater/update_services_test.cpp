// The updater's platform services: MD5, the XML reader and the HTTP client,
// the same cases for both backends.
#include <gtest/gtest.h>

#include "os/files.h"
#include "os/socket.h"
#include "seam/digest.h"
#include "seam/http_client.h"
#include "seam/process.h"
#include "seam/xml_reader.h"
#include "update_server.h"
#include "updater/local_hash.h"

namespace {

using seam::XmlNode;

// Md5Hex gives uppercase hex. The cases include the empty input and a million bytes.
TEST(Md5, KnownDigests) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::Md5Hex(c.input), c.digest) << c.input.size();
}

// Feeds 4093-byte pieces, which do not line up with MD5's 64-byte blocks. The last piece is
// 1000000−244·4093=1308 bytes, which std::min keeps in range.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  auto md5 = seam::CreateMd5();
  std::string a(1000000, 'a');
  for (std::size_t i = 0; i < a.size(); i += 4093)
    md5->Update(a.data() + i, std::min<std::size_t>(4093, a.size() - i));
  EXPECT_EQ(lal_Update::DigestText(md5->Finish()), "7707D6AE4E027C70EEA2A935C2296F21");
}

// LocalHashText gives the digest for a readable file, "not file" for a missing path, and "error
// hash" for a file it cannot read.
TEST(LocalHash, TextForEachState) {
  test::TempDir dir;
  dir.Write("present", "abc");
  dir.Write("held", "abc");
  EXPECT_EQ(lal_Update::LocalHashText(dir.File("present")), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(lal_Update::LocalHashText(dir.File("missing")), "not file");
  // A handle that shares nothing makes the file unreadable for everyone else.
  os::File holder = os::File::Open(dir.File("held"), os::Access::ReadWrite, os::Share::None,
                                   os::Disposition::OpenExisting);
  ASSERT_TRUE(holder.valid());
  EXPECT_EQ(lal_Update::LocalHashText(dir.File("held")), "error hash");
}

TEST(LocalHash, RunningExecutableCanBeHashed) {
  std::string exe = seam::OpenProcess()->ExecutablePath();
  std::string text = lal_Update::LocalHashText(exe);
  // Opening the running test executable must still give a 32-character digest, not one of the
  // error texts.
  EXPECT_EQ(text.size(), 32u) << text;
}

XmlNode LoadText(const test::TempDir& dir, const std::string& bytes) {
  // Each call overwrites doc.xml in dir.
  dir.Write("doc.xml", bytes);
  return seam::LoadXmlRoot(dir.File("doc.xml"));
}

// The XML declaration is not a child. The root's five children are its attribute, the comment
// (Other), a, the text "tail", and the processing instruction (Other). An element holding only
// text gets it as its value, with entities and CDATA resolved.
TEST(XmlReader, ChildrenInOrderWithAttributesFirst) {
  test::TempDir dir;
  XmlNode root = LoadText(
      dir,
      "<?xml version=\"1.0\"?>\n<list version=\"2\"><!-- note --><a NAME=\"x&amp;y\"><Path>p"
      "<![CDATA[<q>]]></Path></a>tail<?pi data?></list>");
  EXPECT_EQ(root.kind, XmlNode::Kind::Element);
  EXPECT_EQ(root.name, "list");
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[0].kind, XmlNode::Kind::Attribute);
  EXPECT_EQ(root.children[0].name, "version");
  EXPECT_EQ(root.children[0].value, "2");
  EXPECT_EQ(root.children[1].kind, XmlNode::Kind::Other);
  const XmlNode& a = root.children[2];
  EXPECT_EQ(a.name, "a");
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].name, "NAME");
  EXPECT_EQ(a.children[0].value, "x&y");
  EXPECT_EQ(a.children[1].name, "Path");
  EXPECT_EQ(a.children[1].value, "p<q>");
  EXPECT_EQ(root.children[3].kind, XmlNode::Kind::Text);
  EXPECT_EQ(root.children[3].value, "tail");
  EXPECT_EQ(root.children[4].kind, XmlNode::Kind::Other);
}

TEST(XmlReader, WhiteSpaceKeptAndEncodingsRead) {
  test::TempDir dir;
  // The whitespace around <e> is kept as text children, giving three children, and the element's
  // value keeps its spaces.
  XmlNode root = LoadText(dir, "<r>\n  <e> v </e>\n</r>");
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.children[0].kind, XmlNode::Kind::Text);
  EXPECT_EQ(root.children[1].value, " v ");
  // UTF-16 with its byte-order mark (the byte E9 then 0 is U+00E9); values
  // come out as UTF-8.
  std::string utf16 = "\xFF\xFE";
  // A zero after each byte makes a little-endian 16-bit unit, which gives the right character
  // because every byte here is the code point it stands for.
  for (char c : std::string("<r n=\"\xE9\"/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  XmlNode wide = LoadText(dir, utf16);
  ASSERT_EQ(wide.children.size(), 1u);
  EXPECT_EQ(wide.children[0].value, "\xC3\xA9");
}

TEST(XmlReader, FailuresThrow) {
  test::TempDir dir;
  // Empty input, an unbalanced tag, text without an element, and a declaration alone must all
  // throw XmlError.
  const std::string bad[] = {"", "<r><unclosed></r>", "just text", "<?xml version=\"1.0\"?>"};
  for (const std::string& bytes : bad) {
    dir.Write("doc.xml", bytes);
    EXPECT_THROW(seam::LoadXmlRoot(dir.File("doc.xml")), seam::XmlError) << bytes;
  }
  EXPECT_THROW(seam::LoadXmlRoot(dir.File("missing.xml")), seam::XmlError);
}

struct HttpClientTest : ::testing::Test {
  test::UpdateServer server;
  seam::HttpSettings settings;
  std::string body;

  // Each Get builds a fresh client from the current settings, so a test changes settings first.
  // The sink appends every chunk to body.
  void Get(const std::string& path) {
    auto client = seam::CreateHttpClient(settings);
    client->Get(server.base() + path, [this](const char* d, std::size_t n) { body.append(d, n); });
  }
};

TEST_F(HttpClientTest, BodyArrivesWithNoHeaderOfOurs) {
  std::string big(300000, 'x');
  server.Put("big.dat", big);
  Get("/update/big.dat");
  EXPECT_EQ(body, big);
  // The whole 300000-byte body must reach the sink, and the request head must carry no User-Agent
  // line.
  EXPECT_EQ(server.last_head().find("User-Agent"), std::string::npos) << server.last_head();
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
  server.Answer(
      "/update/old",
      test::HttpResponse("", "Location: " + server.base() + "/update/new\r\n", "302 Found"));
  server.Put("new", "moved here");
  Get("/update/old");
  EXPECT_EQ(body, "moved here");
}

// 304 counts as a failure too. No status may pass its body to the sink, and body is cleared for
// each round.
TEST_F(HttpClientTest, FailuresThrowWithoutBody) {
  const std::string statuses[] = {"404 Not Found", "500 Internal Server Error", "304 Not Modified"};
  for (const std::string& status : statuses) {
    server.Answer("/update/x",
                  test::HttpResponse(status == "304 Not Modified" ? "" : "error page", "", status));
    body.clear();
    EXPECT_THROW(Get("/update/x"), seam::HttpError) << status;
    EXPECT_EQ(body, "") << status;
  }
}

TEST_F(HttpClientTest, RefusedConnectionThrows) {
  std::uint16_t port;
  {
    os::Socket listener = os::Socket::Listen("127.0.0.1", 0, 1);
    port = listener.LocalEndpoint().port;
  }
  auto client = seam::CreateHttpClient(settings);
  EXPECT_THROW(client->Get("http://127.0.0.1:" + std::to_string(port) + "/update/x",
                           [](const char*, std::size_t) {}),
               seam::HttpError);
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  settings.read_timeout_ms = 1000;
  server.Put("slow", "late");
  // The held request gets no answer, so the 1000 ms read timeout must fire. Release afterwards
  // lets the held request finish before the server is destroyed.
  server.Hold("/update/slow");
  EXPECT_THROW(Get("/update/slow"), seam::HttpError);
  server.Release();
}

TEST_F(HttpClientTest, SinkErrorPassesUnchanged) {
  server.Put("f", "data");
  auto client = seam::CreateHttpClient(settings);
  struct SinkFull {};
  // A sink's own exception reaches the caller with its own type, not wrapped in HttpError.
  EXPECT_THROW(
      client->Get(server.base() + "/update/f", [](const char*, std::size_t) { throw SinkFull{}; }),
      SinkFull);
}

}  // namespace
