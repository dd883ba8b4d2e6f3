// Screenshots against a scripted browser: the clip sent, the file written.

#include "functions/page/screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "functions/transport/test_peer.h"
#include "functions/support/crypto.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

using testing::readClientFrame;
using testing::sendAll;
using testing::serverFrame;
using testing::TestPeer;

// A scripted page: answers each command in turn with the next canned
// "result" or "error" text (a member list without braces, after the id)
// and keeps every command as received.
class FakePage {
 public:
  // Answers go out strictly in order, whatever the command, so a test must script one for each
  // command it expects.
  explicit FakePage(std::vector<std::string> answers)
      : answers_(std::move(answers)), peer_([this](int fd) {
          testing::acceptWebSocket(fd);
          for (const std::string& a : answers_) {
            std::string f = readClientFrame(fd);
            // An empty frame ends the script early without an error; tests notice unused answers
            // by the commands they count.
            if (f.empty()) return;
            seen_.push_back(f);
            auto doc = parseJson(std::string_view(f));
            // The client matches answers by id, so the command's own id is echoed; 0 stands in
            // when the command does not parse.
            int64_t id = doc ? static_cast<int64_t>(jsonNum(&doc->root, "id")) : 0;
            sendAll(fd, serverFrame("{\"id\":" + std::to_string(id) + "," + a + "}"));
          }
          readClientFrame(fd);  // until the client closes
        }) {}

  std::unique_ptr<CDPConn> connect() { return testing::connectSession(peer_); }
  // The commands received; complete once the session is closed.
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::vector<std::string> answers_;
  std::vector<std::string> seen_;
  // Declared last because its function uses answers_ and seen_, which must exist before it starts
  // and outlive it.
  TestPeer peer_;
};

// A directory of its own for a test, removed with all its contents when the test ends, also after
// a failed ASSERT.
class TempDir {
 public:
  TempDir() {
    // The template is changed in place by mkdtemp, so it is a local array; path_ keeps a copy of
    // the result.
    char tmpl[] = "/tmp/brovik-shot-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // The path passes through a shell; the single quotes hold because the template contains none.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary and copied as one buffer, so NUL bytes come through. A missing file also gives "", which
// is why the empty image is checked with stat.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const char* kImage = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";  // 16 bytes, with a NUL inside
// The length is given because a string built from the pointer alone would stop at the first NUL,
// after 8 bytes.
std::string imageBytes() { return std::string(kImage, 16); }
// The payload is pasted in unescaped, which lets a test send JSON escapes or broken Base64 as they
// are.
std::string dataAnswer(std::string_view payload) {
  return R"("result":{"data":")" + std::string(payload) + "\"}";
}
std::string imageAnswer() {
  // Kept in a variable because the span below only points at the bytes and needs them alive during
  // the encoding.
  std::string img = imageBytes();
  return dataAnswer(base64Encode(std::span(reinterpret_cast<const uint8_t*>(img.data()), img.size())));
}

// Wraps the text as Runtime.evaluate returns a string value, for example "hidden false" for
// kCaptureState.
std::string stateAnswer(std::string_view state) {
  return R"("result":{"result":{"type":"string","value":")" + std::string(state) + "\"}}";
}

// Runs one capture against a page answering `answers` and returns the
// commands it received. Unless `ready` is false the page first answers
// the check before a capture as a page in front whose view is its
// window's, and that check is left out of the commands returned.
struct Capture {
  Status status;
  std::vector<std::string> sent;
};
// The script is taken by value since the readiness answer may be put in front of it.
Capture capture(std::vector<std::string> answers, const std::string& out, CdpScreenshotOpts opts, bool ready = true) {
  // This check uses up id 1, so the first command a test sees in the result has id 2.
  if (ready) answers.insert(answers.begin(), stateAnswer("visible false"));
  FakePage page(std::move(answers));
  auto c = page.connect();
  if (!c) return {fail("no connection"), {}};
  Status st = CdpScreenshot(c.get(), out, std::move(opts));
  // The session is closed before the commands are read, since the page's list is complete only
  // then.
  c->closeConn();
  c.reset();
  // Copied, as the page and its list end with this function.
  std::vector<std::string> sent = page.seen();
  if (ready && !sent.empty()) {
    // Proves that the command about to be dropped really is the readiness check and not one the
    // test should see.
    EXPECT_NE(sent[0].find("document.visibilityState"), std::string::npos) << sent[0];
    sent.erase(sent.begin());
  }
  return {st, sent};
}

// The exact text of the command, so a comparison also covers the order of members and how numbers
// are written.
std::string captureCommand(int id, std::string_view params) {
  return "{\"id\":" + std::to_string(id) + R"(,"method":"Page.captureScreenshot","params":)" + std::string(params) +
         "}";
}

// Quality travels only with the exact name "jpeg": "jpg", "JPEG" and "webp" drop it. Zero becomes
// 80, while 150 and -5 are passed on unclamped, and unknown format names are left for the browser
// to judge.
TEST(CdpScreenshot, ParametersFollowFormatAndQuality) {
  struct Case {
    std::string format;
    int64_t quality;
    std::string params;
  } cases[] = {
      {"", 0, R"({"captureBeyondViewport":false,"format":"png"})"},
      {"png", 0, R"({"captureBeyondViewport":false,"format":"png"})"},
      {"png", 30, R"({"captureBeyondViewport":false,"format":"png"})"},
      {"jpeg", 0, R"({"captureBeyondViewport":false,"format":"jpeg","quality":80})"},
      {"jpeg", 80, R"({"captureBeyondViewport":false,"format":"jpeg","quality":80})"},
      {"jpeg", 150, R"({"captureBeyondViewport":false,"format":"jpeg","quality":150})"},
      {"jpeg", -5, R"({"captureBeyondViewport":false,"format":"jpeg","quality":-5})"},
      {"jpg", 0, R"({"captureBeyondViewport":false,"format":"jpg"})"},
      {"jpg", 50, R"({"captureBeyondViewport":false,"format":"jpg"})"},
      {"JPEG", 50, R"({"captureBeyondViewport":false,"format":"JPEG"})"},
      {"webp", 50, R"({"captureBeyondViewport":false,"format":"webp"})"},
  };
  TempDir dir;
  for (const auto& k : cases) {
    std::string out = dir.file("shot.img");
    CdpScreenshotOpts opts;
    opts.Format = k.format;
    opts.Quality = k.quality;
    Capture r = capture({imageAnswer()}, out, opts);
    SCOPED_TRACE(k.format + " " + std::to_string(k.quality));
    ASSERT_TRUE(r.status) << r.status.error().message();
    // A plain viewport capture needs no measuring, so nothing but the capture itself is sent.
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0], captureCommand(2, k.params));
    EXPECT_EQ(readFile(out), imageBytes());
  }
}

TEST(CdpScreenshot, FullPageClipsTheScrollHeight) {
  // The expression is written out instead of taken from kFullPageSize, so that a change to the
  // constant shows here.
  const std::string evalCommand =
      R"({"id":2,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"[document.documentElement.scrollHeight, Math.max(window.innerWidth, document.documentElement.scrollWidth)]","returnByValue":true,"userGesture":true}})";
  // Without a usable size the clip is dropped, but captureBeyondViewport stays true.
  const std::string noClip = R"({"captureBeyondViewport":true,"format":"png"})";
  // Height comes first, as in the page's answer. The numbers are text so that their spelling is
  // compared too: 1000000 without an exponent, 812.5 with its fraction.
  auto clip = [](std::string_view h, std::string_view w) {
    return R"({"captureBeyondViewport":true,"clip":{"height":)" + std::string(h) + R"(,"scale":1,"width":)" +
           std::string(w) + R"(,"x":0,"y":0},"format":"png"})";
  };
  // The value [3020,1280] becomes the text "[3020 1280]", split at the space into height and
  // width. A lone 3020 has no brackets, "tall" is no list, and a zero on either side is not a
  // positive size, so those leave the clip out.
  struct Case {
    std::string name;
    std::string evalAnswer;
    std::string params;
  } cases[] = {
      {"numbers", R"("result":{"result":{"type":"object","value":[3020,1280]}})", clip("3020", "1280")},
      {"narrow window", R"("result":{"result":{"type":"object","value":[3020,780]}})", clip("3020", "780")},
      {"wide page", R"("result":{"result":{"type":"object","value":[1520,2500]}})", clip("1520", "2500")},
      {"large", R"("result":{"result":{"type":"object","value":[1000000,1920]}})", clip("1000000", "1920")},
      {"fraction", R"("result":{"result":{"type":"object","value":[812.5,1280]}})", clip("812.5", "1280")},
      // Nothing to clip to: the capture goes on without a clip.
      {"throws", R"("result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})", noClip},
      {"cdp error", R"("error":{"code":-32000,"message":"Execution context was destroyed."})", noClip},
      {"zero height", R"("result":{"result":{"type":"object","value":[0,1280]}})", noClip},
      {"zero width", R"("result":{"result":{"type":"object","value":[900,0]}})", noClip},
      {"not a pair", R"("result":{"result":{"type":"number","value":3020}})", noClip},
      {"text", R"("result":{"result":{"type":"string","value":"tall"}})", noClip},
      {"undefined", R"("result":{"result":{"type":"undefined"}})", noClip},
  };
  TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    CdpScreenshotOpts opts;
    opts.FullPage = true;
    Capture r = capture({k.evalAnswer, imageAnswer()}, dir.file("full.png"), opts);
    ASSERT_TRUE(r.status) << r.status.error().message();
    // A failed measurement is not retried and does not stop the capture: there are two commands in
    // every case.
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[0], evalCommand);
    // The measurement took id 2, so the capture has 3.
    EXPECT_EQ(r.sent[1], captureCommand(3, k.params));
    EXPECT_EQ(readFile(dir.file("full.png")), imageBytes());
  }
}

// Anything but a string in data counts as absent, also a data member beside result instead of
// inside it. The Base64 positions are those of the offending character, as 7 for the "-", or of
// the start of an incomplete group of four: "aGVsbG8" has a full group and then three characters,
// hence 4.
TEST(CdpScreenshot, BadAnswersWriteNoFile) {
  struct Case {
    std::string answer;
    std::string err;
  } cases[] = {
      {R"("error":{"code":-32602,"message":"Invalid image format"})",
       "cdp screenshot: cdp Page.captureScreenshot: error -32602: Invalid image format"},
      {R"("result":{})", "cdp screenshot: campo data ausente en respuesta"},
      {R"("result":{"data":null})", "cdp screenshot: campo data ausente en respuesta"},
      {R"("result":{"data":42})", "cdp screenshot: campo data ausente en respuesta"},
      {R"("result":{"data":["aGk="]})", "cdp screenshot: campo data ausente en respuesta"},
      {R"("data":"aGk=")", "cdp screenshot: campo data ausente en respuesta"},
      {dataAnswer("aGk"), "cdp screenshot: decodificar base64: illegal base64 data at input byte 0"},
      {dataAnswer("aGVsbG8"), "cdp screenshot: decodificar base64: illegal base64 data at input byte 4"},
      {dataAnswer("aGVs bG8="), "cdp screenshot: decodificar base64: illegal base64 data at input byte 4"},
      {dataAnswer("aGVsbG8-"), "cdp screenshot: decodificar base64: illegal base64 data at input byte 7"},
      {dataAnswer("aGk=aGk="), "cdp screenshot: decodificar base64: illegal base64 data at input byte 4"},
  };
  TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    // The directory does not exist yet, so its absence afterwards shows that decoding comes before
    // any directory is made.
    std::string out = dir.file("never/shot.png");
    Capture r = capture({k.answer}, out, {});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), k.err);
    struct stat st;
    EXPECT_NE(::stat(dir.file("never").c_str(), &st), 0) << "nothing is created on a failed capture";
  }
}

TEST(CdpScreenshot, DecodesEscapedAndEmptyPayloads) {
  TempDir dir;
  // "\/" is a legal JSON escape for "/": the text is then not a plain
  // view of the frame and is decoded from a copy.
  Capture r = capture({dataAnswer(R"(\/\/8=)")}, dir.file("escaped.png"), {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  // Unescaped, the payload is "//8=", which decodes to two 0xff bytes.
  EXPECT_EQ(readFile(dir.file("escaped.png")), std::string("\xff\xff", 2));

  // An empty string is still a string, so this is a success with an empty file and not a missing
  // field.
  r = capture({dataAnswer("")}, dir.file("empty.png"), {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  struct stat st;
  // The file must exist with size 0; comparing contents could not tell that from no file at all.
  ASSERT_EQ(::stat(dir.file("empty.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(CdpScreenshot, LargeImageArrivesWhole) {
  // About 12 MB of Base64, all byte values.
  std::string img(9 << 20, '\0');
  // Neighbouring bytes differ and the pattern repeats only after 2048 of them, so a piece lost or
  // shifted inside the image is likely to show.
  for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<char>((i * 7919) >> 3);
  std::string b64 = base64Encode(std::span(reinterpret_cast<const uint8_t*>(img.data()), img.size()));
  TempDir dir;
  Capture r = capture({dataAnswer(b64)}, dir.file("big.png"), {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both 9 MB strings on a
  // mismatch.
  EXPECT_TRUE(readFile(dir.file("big.png")) == img);
}

TEST(CdpScreenshot, CreatesDirectoriesAndReplacesFiles) {
  TempDir dir;
  // With no umask the modes on disk are exactly those asked for. The mask belongs to the whole
  // process, so it is put back before the first assertion that could leave the test.
  mode_t old = ::umask(0);
  Capture r = capture({imageAnswer()}, dir.file("a/b/c/shot.png"), {});
  ::umask(old);
  ASSERT_TRUE(r.status) << r.status.error().message();
  struct stat st;
  // Each level is looked at, since the intermediate directories must get the same mode as the
  // last.
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(::stat(dir.file(d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    // The mask keeps the permission and special bits and drops the file type that st_mode also
    // holds.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
  ASSERT_EQ(::stat(dir.file("a/b/c/shot.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(readFile(dir.file("a/b/c/shot.png")), imageBytes());

  // An existing, longer file is replaced whole; its mode stays.
  {
    // The inner block closes the stream, so the 1000 bytes are on disk before the capture replaces
    // them.
    std::ofstream f(dir.file("old.png"), std::ios::binary);
    f << std::string(1000, 'x');
  }
  ::chmod(dir.file("old.png").c_str(), 0600);
  r = capture({imageAnswer()}, dir.file("old.png"), {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  // The image has 16 bytes; without truncation 984 x's would follow it.
  EXPECT_EQ(readFile(dir.file("old.png")), imageBytes());
  ASSERT_EQ(::stat(dir.file("old.png").c_str(), &st), 0);
  // The 0644 given when opening applies to a new file only, so the old file keeps its 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Dots and repeated slashes in the directory part.
  r = capture({imageAnswer()}, dir.path() + "//x/./z//shot.png", {});
  ASSERT_TRUE(r.status) << r.status.error().message();
  // The path written with "//x/./z//" names the same place as x/z, and no odd directory is needed
  // on the way.
  EXPECT_EQ(readFile(dir.file("x/z/shot.png")), imageBytes());
}

TEST(CdpScreenshot, FileSystemFailures) {
  TempDir dir;
  { std::ofstream f(dir.file("plain")); }
  ::mkdir(dir.file("adir").c_str(), 0755);
  // The directory error names the component in the way, "plain", and not the deeper path asked
  // for. The two "adir" cases get past the directory step and fail on opening, with the path
  // reported as given, trailing slash included.
  struct Case {
    std::string out;
    std::string err;
  } cases[] = {
      {dir.file("plain/a/b/shot.png"), "cdp screenshot: crear directorio: mkdir " + dir.file("plain") + ": not a directory"},
      {dir.file("plain/shot.png"), "cdp screenshot: crear directorio: mkdir " + dir.file("plain") + ": not a directory"},
      {dir.file("adir"), "cdp screenshot: guardar archivo: open " + dir.file("adir") + ": is a directory"},
      {dir.file("adir/"), "cdp screenshot: guardar archivo: open " + dir.file("adir/") + ": is a directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.out);
    Capture r = capture({imageAnswer()}, k.out, {});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), k.err);
  }
  // The full device fails the write itself.
  if (::access("/dev/full", W_OK) == 0) {
    Capture r = capture({imageAnswer()}, "/dev/full", {});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "cdp screenshot: guardar archivo: write /dev/full: no space left on device");
  }
}

// Before the capture: a page in the background (which paints nothing) is
// brought to the front, and a view larger than its window (left by a
// capture cut short) gets its size back by a change of the window's size.
TEST(CdpScreenshot, PageMadeReadyForTheCapture) {
  // The height of 580 is what the expected commands build on: first 581, then 580 again.
  const std::string window = R"("result":{"windowId":7,"bounds":{"left":0,"top":0,"width":780,"height":580}})";
  const std::string ok = R"("result":{})";
  // The answers and methods line up one to one. After bringing the page to the front the state is
  // asked again, because sizes measured in the background are not reliable, and it is the second
  // answer that decides about the window.
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // before the capture's
    std::vector<std::string> methods;  // the commands, the capture last
  } cases[] = {
      {"in front", {stateAnswer("visible false")}, {"Runtime.evaluate"}},
      {"in the background",
       {stateAnswer("hidden false"), ok, stateAnswer("visible false")},
       {"Runtime.evaluate", "Page.bringToFront", "Runtime.evaluate"}},
      {"view left enlarged",
       {stateAnswer("visible true"), window, ok, ok},
       {"Runtime.evaluate", "Browser.getWindowForTarget", "Browser.setWindowBounds", "Browser.setWindowBounds"}},
      {"both",
       {stateAnswer("hidden false"), ok, stateAnswer("visible true"), window, ok, ok},
       {"Runtime.evaluate", "Page.bringToFront", "Runtime.evaluate", "Browser.getWindowForTarget",
        "Browser.setWindowBounds", "Browser.setWindowBounds"}},
      // What cannot be checked or mended is left to the capture.
      {"check refused", {R"("error":{"code":-32000,"message":"x"})"}, {"Runtime.evaluate"}},
      {"no window", {stateAnswer("visible true"), R"("error":{"code":-32000,"message":"x"})"},
       {"Runtime.evaluate", "Browser.getWindowForTarget"}},
  };
  TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> answers = k.answers;
    // The image answer comes after whatever the case scripted, so a refused check or a missing
    // window must still lead to a capture.
    answers.push_back(imageAnswer());
    // With ready false nothing is added or removed: the case scripts the check itself and sees it
    // among the commands.
    Capture r = capture(answers, dir.file("shot.png"), {}, false);
    ASSERT_TRUE(r.status) << r.status.error().message();
    std::vector<std::string> methods;
    for (const auto& f : r.sent) {
      auto doc = parseJson(std::string_view(f));
      // Stored as a string of its own, since the parsed document ends with each turn of the loop.
      methods.emplace_back(jsonStr(&doc->root, "method"));
    }
    std::vector<std::string> want = k.methods;
    want.push_back("Page.captureScreenshot");
    EXPECT_EQ(methods, want);
    for (const auto& f : r.sent) {
      if (f.find("setWindowBounds") == std::string::npos) continue;
      // Only the height is sent, so the window keeps its width and position. Either height passes
      // here; the order is checked below.
      EXPECT_TRUE(f.find(R"("params":{"bounds":{"height":581},"windowId":7})") != std::string::npos ||
                  f.find(R"("params":{"bounds":{"height":580},"windowId":7})") != std::string::npos)
          << f;
    }
    // Positions 2 and 3 follow the state check and the window query. The larger height must come
    // first: setting 580 on a window already 580 high would change nothing, and it is the change
    // that resets the view.
    if (k.name == "view left enlarged") {
      EXPECT_NE(r.sent[2].find("581"), std::string::npos);
      EXPECT_NE(r.sent[3].find("580"), std::string::npos);
    }
    EXPECT_EQ(readFile(dir.file("shot.png")), imageBytes());
  }
}

// The null check comes before anything else in CdpScreenshot, so no page is needed here and the
// path is not touched.
TEST(CdpScreenshot, NullSession) {
  auto st = CdpScreenshot(nullptr, "/tmp/never.png", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cdp screenshot: conexion nula");
}

}  // namespace
}  // namespace brovik
