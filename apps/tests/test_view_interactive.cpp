// zelvik-view on a real X server (Xvfb on a display of its own, started and stopped here),
// driven with xdotool as a user would: a click in pick mode on a LAS scan answers with the
// point's coordinates and attributes, a second click with the distance, the screenshot key
// writes a PNG of the data, and the overlay's frame time follows the frames.
#include "LasFixtures.h"
#include "Pictures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Under the sanitizers: Qt's start-up (libxkbcommon) strndup()s key names that are not
// NUL-terminated, valid but past strict string checks, and Qt's D-Bus connection keeps
// allocations until exit; the viewer runs with both allowed, as in view_under_xvfb.sh.
void allowQtUnderSanitizers(const TempDir& dir)
{
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str(), 1);
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string options = lsan != nullptr ? lsan : "";
  const size_t at = options.find("suppressions=");
  if (at == std::string::npos)
    return;
  const size_t end = options.find(':', at);
  const std::string list = options.substr(at + 13, end == std::string::npos ? std::string::npos : end - at - 13);
  const std::string merged = dir.write("lsan.supp", readFile(list) + "\n" + readFile(ZELVIK_VIEWER_LSAN_SUPP));
  setenv("LSAN_OPTIONS",
         (options.substr(0, at) + "suppressions=" + merged +
          (end == std::string::npos ? std::string() : options.substr(end))).c_str(), 1);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& display)
{
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!display.empty())
      setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// An X server on a display number no other server holds, for this test alone.
class VirtualDisplay {
public:
  explicit VirtualDisplay(const TempDir& dir)
  {
    for (int n = 200 + int(getpid() % 500); n < 1200 && m_pid <= 0; n += 7) {
      struct stat info;
      if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &info) == 0)
        continue;
      m_name = ":" + std::to_string(n);
      m_pid = spawn({"Xvfb", m_name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                    dir.file("xvfb.log"), "");
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      for (int wait = 0; wait < 100 && stat(socket.c_str(), &info) != 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~VirtualDisplay()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& name() const { return m_name; }
  bool running() const { return m_pid > 0; }

  // Runs xdotool with `commands` on this display.
  bool send(const std::string& commands) const
  {
    return std::system(("DISPLAY=" + m_name + " xdotool " + commands).c_str()) == 0;
  }
  // The screen as a PNG at `path`.
  bool shoot(const std::string& path) const
  {
    return std::system(("DISPLAY=" + m_name + " xwd -root -silent | convert xwd:- " + path).c_str()) == 0;
  }

private:
  std::string m_name;
  pid_t m_pid = -1;
};

// Waits up to `seconds` for `text` in the log at `path` after `from`; its position or npos.
size_t waitFor(const std::string& path, const std::string& text, size_t from, double seconds)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const size_t at = readFile(path).find(text, from);
    if (at != std::string::npos)
      return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string::npos;
}

std::string lineAt(const std::string& log, size_t at)
{
  return log.substr(at, log.find('\n', at) - at);
}

// Pixels of the window's area that are not the background.
int litPixels(const Image& image, int x0, int y0, int x1, int y1)
{
  int lit = 0;
  for (int y = y0; y < std::min(y1, image.height); ++y)
    for (int x = x0; x < std::min(x1, image.width); ++x)
      lit += image.brightness(x, y) > 40.f && !image.isBackground(x, y);
  return lit;
}

// The overlay's first line ("frame N ms"), as pixels of the screen.
std::vector<unsigned char> frameTimePixels(const Image& image)
{
  std::vector<unsigned char> crop;
  for (int y = 6; y < 22; ++y)
    for (int x = 36; x < 140; ++x)
      crop.insert(crop.end(), image.at(x, y), image.at(x, y) + 3);
  return crop;
}

TEST(ViewerUnderXvfb, picksMeasuresTakesScreenshotsAndShowsEachFramesTime)
{
  TempDir dir;
  const std::string las = dir.write("scan.las", scanLasBytes());
  VirtualDisplay display(dir);
  ASSERT_TRUE(display.running());
  const std::string log = dir.file("view.log");
  allowQtUnderSanitizers(dir);
  const pid_t viewer = spawn({ZELVIK_VIEW_EXE, las, "--window", "1024x768", "--quit-after", "120"},
                             log, display.name());
  ASSERT_NE(waitFor(log, "Esc pick mode", 0, 60.0), std::string::npos) << readFile(log);
  // The first paints can be tiny or blank: wait for the scan to show.
  Image screen;
  bool shown = false;
  for (int attempt = 0; attempt < 60 && !shown; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shown = display.shoot(dir.file("screen.png")) && readPng(dir.file("screen.png"), screen) &&
            litPixels(screen, 40, 250, 1000, 700) > 50000;
  }
  ASSERT_TRUE(shown) << readFile(log);
  EXPECT_NE(readFile(log).find("coordinates: ETRS89 / UTM zone 33N (EPSG:25833)"), std::string::npos);

  // Pick mode, then a click on the ground and one on the buildings' roof.
  ASSERT_TRUE(display.send("mousemove 600 450 sleep 0.3 key Escape sleep 0.5 click 1"));
  size_t at = waitFor(log, "pick: ", 0, 20.0);
  ASSERT_NE(at, std::string::npos) << readFile(log);
  const std::string pick = lineAt(readFile(log), at);
  double x = 0.0, y = 0.0, z = 0.0;
  ASSERT_EQ(std::sscanf(pick.c_str(), "pick: %lf %lf %lf", &x, &y, &z), 3) << pick;
  EXPECT_GE(x, 500000.0);
  EXPECT_LE(x, 500099.5);
  EXPECT_GE(y, 5400000.0);
  EXPECT_LE(y, 5400099.5);
  EXPECT_GE(z, 299.5);
  EXPECT_LE(z, 312.5);
  // A record's coordinates, to the millimetre of the file's scale.
  EXPECT_NEAR(std::fmod(x - 500000.0, 0.5), 0.0, 1e-6) << pick;
  EXPECT_NE(pick.find("in ETRS89 / UTM zone 33N (EPSG:25833)"), std::string::npos) << pick;
  EXPECT_NE(pick.find("cloud point "), std::string::npos) << pick;
  EXPECT_NE(pick.find("rgb "), std::string::npos) << pick;
  EXPECT_NE(pick.find("intensity "), std::string::npos) << pick;
  EXPECT_NE(pick.find("class "), std::string::npos) << pick;
  ASSERT_TRUE(display.send("mousemove 400 380 sleep 0.3 click 1"));
  at = waitFor(log, "distance: ", at, 20.0);
  ASSERT_NE(at, std::string::npos) << readFile(log);
  double distance = 0.0, horizontal = 0.0;
  ASSERT_EQ(std::sscanf(lineAt(readFile(log), at).c_str(), "distance: %lf m 3-D, %lf m horizontal",
                        &distance, &horizontal), 2);
  EXPECT_GT(horizontal, 1.0);
  EXPECT_LT(distance, 150.0);
  EXPECT_GE(distance, horizontal);

  // The screenshot key writes a picture of the scan next to it.
  ASSERT_TRUE(display.send("key s"));
  at = waitFor(log, "screenshot: ", 0, 20.0);
  ASSERT_NE(at, std::string::npos) << readFile(log);
  const std::string path = lineAt(readFile(log), at).substr(12);
  EXPECT_EQ(path, dir.file("scan-view-1.png"));
  Image shot;
  ASSERT_TRUE(readPng(path, shot)) << path;
  EXPECT_GT(shot.width, 800);
  EXPECT_GT(litPixels(shot, 0, shot.height / 3, shot.width, shot.height), shot.width * shot.height / 5);

  // k shows the ground alone: the buildings' red roof leaves the picture.
  auto reddish = [](const Image& image) {
    int count = 0;
    for (int row = 0; row < image.height; ++row)
      for (int column = 0; column < image.width; ++column)
        count += image.at(column, row)[0] > image.at(column, row)[1] + 60;
    return count;
  };
  EXPECT_GT(reddish(shot), 2000);
  ASSERT_TRUE(display.send("key k"));
  ASSERT_NE(waitFor(log, "class filter: only 2 ground", 0, 20.0), std::string::npos) << readFile(log);
  ASSERT_TRUE(display.send("key s"));
  ASSERT_NE(waitFor(log, "screenshot: " + dir.file("scan-view-2.png"), 0, 20.0), std::string::npos)
    << readFile(log);
  Image ground;
  ASSERT_TRUE(readPng(dir.file("scan-view-2.png"), ground));
  EXPECT_LT(reddish(ground), 50);

  // Each turn of the wheel draws a new frame with the same figures (every bucket stays in
  // view), and the overlay's time follows the frames all the same.
  std::vector<std::vector<unsigned char>> times;
  for (int turn = 0; turn < 4; ++turn) {
    display.send(turn % 2 == 0 ? "click 5" : "click 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(display.shoot(dir.file("time.png")) && readPng(dir.file("time.png"), screen));
    times.push_back(frameTimePixels(screen));
  }
  int changes = 0;
  for (size_t k = 1; k < times.size(); ++k)
    changes += times[k] != times[k - 1];
  EXPECT_GE(changes, 1) << "the overlay's frame time never changed";

  ASSERT_TRUE(display.send("key q"));
  int status = -1;
  waitpid(viewer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(log);
}

} // namespace
