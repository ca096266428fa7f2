// EarlyVideoPei on the simulated display path, judged by the picture the controller shows: the
// default board's boot against the reviewed reference image, and the text-mode splash.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/pei/pei_runtime.h"
#include "early_video/early_video.h"
#include "sim/session.h"
#include "sim/video/renderer.h"
#include "sim/video/video_path.h"
#include "tests/video/post_rig.h"

using nlohmann::json;

namespace {

using Rgb = std::array<uint8_t, 3>;
const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Pixels that differ, and where the first one is.
std::string Differences(const sim::Frame& Got, const sim::Frame& Want) {
  if (Got.Width != Want.Width || Got.Height != Want.Height) {
    return "size " + std::to_string(Got.Width) + "x" + std::to_string(Got.Height);
  }
  size_t Count = 0;
  std::string First;
  for (unsigned Y = 0; Y < Got.Height; Y++) {
    for (unsigned X = 0; X < Got.Width; X++) {
      if (Got.Pixel(X, Y) != Want.Pixel(X, Y) && Count++ == 0) {
        First = " first at (" + std::to_string(X) + ", " + std::to_string(Y) + ")";
      }
    }
  }
  return Count == 0 ? "" : std::to_string(Count) + " pixels differ," + First;
}

sim::Frame Reference() {
  return sim::ReadPng(VYR_SOURCE_DIR "/tests/video/splash_800x600x32.png");
}

TEST(Splash, DefaultBoardShowsTheReviewedPicture) {
  sim::Session S(sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json"), VYR_MODULE_DIR);
  const auto Reports = S.Run(S.TheBoard.Raw.value("boots", 1));
  for (const auto& R : Reports) {
    EXPECT_NE(std::find(R.Started.begin(), R.Started.end(), "EarlyVideoPei: EFI_SUCCESS"),
              R.Started.end())
        << "boot " << R.Number;
  }
  ASSERT_TRUE(S.Display);
  const sim::Screen Shown = sim::RenderScreen(*S.Display);
  ASSERT_TRUE(Shown.Picture) << Shown.Error;
  EXPECT_EQ(Shown.Mode, "800x600, 32 bpp, pitch 3200 bytes");
  const sim::Frame& F = *Shown.Picture;

  // Independent of the reference: the logo fills the top-left 160 x 48, the version string
  // pixels 0 to 271 of lines 80 to 95, the other lines stop at the labels' ends; white on
  // black, nothing else on the screen.
  const struct { unsigned Top, Right; } TextRows[] = {{80, 272}, {96, 33 * 8}, {112, 9 * 8}};
  bool LogoDrawn = false;
  bool Lit[3] = {};
  for (unsigned Y = 0; Y < F.Height; Y++) {
    for (unsigned X = 0; X < F.Width; X++) {
      const Rgb P = F.Pixel(X, Y);
      if (X < 160 && Y < 48) {
        LogoDrawn |= P != kBlack;
        continue;
      }
      bool InText = false;
      for (unsigned Row = 0; Row < 3; Row++) {
        if (Y >= TextRows[Row].Top && Y < TextRows[Row].Top + 16 && X < TextRows[Row].Right) {
          InText = true;
          Lit[Row] |= P == kWhite;
        }
      }
      ASSERT_TRUE(P == kBlack || (InText && P == kWhite)) << "pixel (" << X << ", " << Y << ")";
    }
  }
  EXPECT_TRUE(LogoDrawn);
  EXPECT_TRUE(Lit[0] && Lit[1] && Lit[2]);

  const std::string Diff = Differences(F, Reference());
  if (!Diff.empty()) {
    sim::WritePng(F, "splash_actual.png");
  }
  EXPECT_EQ(Diff, "") << "the rendered splash is in splash_actual.png of the build folder";
}

// Boards whose display path differs from the default, booting EarlyVideoPei alone.
TEST(Splash, PathVariantsAndFaults) {
  const sim::Frame Want = Reference();
  struct Case {
    const char* What;
    json Video;
    const char* Status;
    bool Picture;
  } Cases[] = {
      {"8 MB of video memory", {{"memory", "8M"}}, "EFI_SUCCESS", true},
      {"VGA off at power-on", {{"vga_enabled", false}}, "EFI_SUCCESS", true},
      {"controller not set up by the BMC", {{"initialised_by_bmc", false}}, "EFI_SUCCESS", true},
      {"older chip",
       {{"revision", "0x1F"}, {"internal", {{"0x1E6E207C", "0x200"}}}},
       "EFI_SUCCESS",
       true},
      {"multi-function controller",
       {{"header_types", {{"controller", "0x80"}}}},
       "EFI_SUCCESS",
       true},
      {"root port reads as an endpoint",
       {{"header_types", {{"root_port", "0x00"}}}},
       "EFI_DEVICE_ERROR",
       false},
      {"multi-function bridge", {{"header_types", {{"bridge", "0x81"}}}}, "EFI_SUCCESS", true},
      {"bridge reads as an endpoint",
       {{"header_types", {{"bridge", "0x00"}}}},
       "EFI_DEVICE_ERROR",
       false},
      {"controller reads as a bridge",
       {{"header_types", {{"controller", "0x01"}}}},
       "EFI_DEVICE_ERROR",
       false},
      {"another controller in its place", {{"device_id", "0x2010"}}, "EFI_SUCCESS", false},
      {"no display path", {{"present", false}}, "EFI_DEVICE_ERROR", false},
  };
  for (const Case& C : Cases) {
    sim::Session S(sim::Board::FromJson(
                       {{"name", "video"}, {"modules", {"EarlyVideoPei"}}, {"video", C.Video}}),
                   VYR_MODULE_DIR);
    const auto Reports = S.Run();
    EXPECT_EQ(Reports.back().Started,
              std::vector<std::string>{std::string("EarlyVideoPei: ") + C.Status})
        << C.What;
    const auto& Display = S.Display;
    const sim::Screen Shown =
        Display ? sim::RenderScreen(*Display) : sim::Screen{{}, "", "no display"};
    EXPECT_EQ(Shown.Picture.has_value(), C.Picture) << C.What << ": " << Shown.Error;
    if (Shown.Picture) {
      EXPECT_EQ(Differences(*Shown.Picture, Want), "") << C.What;
    }
  }
}

// The video-memory boards as `./run` boots them: a POST that calibrates shows the splash and the
// calibration in the boot log; one that reaches a bound says which, skips the splash, and the
// module still returns success.
TEST(Splash, VideoMemoryBoardsShowTheSplashOrSkipIt) {
  const sim::Frame Want = Reference();
  for (const auto& Entry : std::filesystem::directory_iterator(VYR_SOURCE_DIR "/boards/video")) {
    const std::string Name = Entry.path().stem().string();
    sim::Session S(sim::Board::Load(Entry.path().string()), VYR_MODULE_DIR);
    const auto Reports = S.Run();
    EXPECT_EQ(Reports.back().Started, std::vector<std::string>{"EarlyVideoPei: EFI_SUCCESS"})
        << Name;
    const std::string Log = S.TheLog.Text();
    const sim::Screen Shown = sim::RenderScreen(*S.Display);
    if (Name.rfind("bound-", 0) == 0) {
      EXPECT_NE(Log.find("memory POST gave up at its bound"), std::string::npos) << Name;
      EXPECT_FALSE(Shown.Picture) << Name;
      continue;
    }
    EXPECT_NE(Log.find("EarlyVideo: memory POST done"), std::string::npos) << Name;
    ASSERT_TRUE(Shown.Picture) << Name << ": " << Shown.Error;
    EXPECT_EQ(Differences(*Shown.Picture, Want), "") << Name;
  }
}

TEST(Splash, TextModeShowsTheMessagesThroughTheFont) {
  // The module's bring-up, then its text mode in place of the configured graphics mode.
  std::shared_ptr<sim::DisplayController> Display;
  {
    video_test::PostRig R(json{{"memory", "16M"}});
    InitDisplayController(&R.Context, kInitMemoryPost | kInitSystemControl);
    ASSERT_TRUE(SetModeByName(&R.Context, "mode3+"));
    Display = R.M.Display;
  }

  const sim::Screen Shown = sim::RenderScreen(*Display);
  ASSERT_TRUE(Shown.Picture) << Shown.Error;
  EXPECT_EQ(Shown.Mode, "80x25 text, 9x16 cells");
  const sim::Frame& F = *Shown.Picture;
  // Reads a row of cells back from the picture by matching each cell against the font.
  const auto Cells = [&](unsigned Row, unsigned First, unsigned Count) {
    std::string Text;
    for (unsigned Column = First; Column < First + Count; Column++) {
      char Found = '?';
      for (unsigned Char = 0; Char < 128 && Found == '?'; Char++) {
        bool Same = true;
        for (unsigned Line = 0; Line < 16 && Same; Line++) {
          for (unsigned Dot = 0; Dot < 8 && Same; Dot++) {
            const bool On = (Font8x16[Char * 16 + Line] >> (7 - Dot) & 1) != 0;
            const Rgb P = F.Pixel(Column * 9 + Dot, Row * 16 + Line);
            Same = P == (On ? Rgb{170, 170, 170} : kBlack);
          }
        }
        if (Same) {
          Found = Char == 0 ? ' ' : static_cast<char>(Char);
        }
      }
      Text += Found;
    }
    return Text;
  };
  EXPECT_EQ(Cells(0, 0, 33), "Initialize System, Please Wait...");
  EXPECT_EQ(Cells(0, 34, 4), "10% ");
  EXPECT_EQ(Cells(1, 0, 35), std::string(kFirmwareVersion) + " ");
  EXPECT_EQ(Cells(2, 0, 80), std::string(80, ' '));
  // Light grey on black, and no cursor anywhere.
  EXPECT_EQ(F.Pixel(719, 399), kBlack);
}

} // namespace

namespace {

// The module's delay on the simulated timer: as long in simulated time as asked (each timer read
// costs a microsecond, so it overshoots by about one read), and bounded when the timer stops.
TEST(Splash, DelayRunsOnTheSimulatedTimer) {
  for (bool Stopped : {false, true}) {
    sim::Clock C;
    sim::Log L(C);
    sim::Machine M(C, L);
    sim::BuildBoardVideo({{"acpi", {{"timer_stopped", Stopped}}}}, M);
    HostSetHwHooks(M.Hooks());
    EarlyVideoLibConstructor();
    const uint64_t Before = C.Nanoseconds();
    MicroSecondDelay(1500000); // more than one pass of 2^22 ticks
    HostSetHwHooks(nullptr);
    const double Us = static_cast<double>(C.Nanoseconds() - Before) / 1000;
    if (!Stopped) {
      EXPECT_NEAR(Us, 1500000, 5);
    } else {
      EXPECT_LT(Us, 1e6) << "a stopped timer ends the wait at the module's bound";
    }
  }
}

} // namespace
