/*
 * Pins the exact status text, window view, sizes and dialog messages that both programs rely on.
 * Some contents pass from FormatStartupStatus straight into ReadStatus, so writer and reader are
 * tested against each other; others are written by hand to reach input the writer does not
 * produce.
 */
#include "velmira/startupui/protocol.h"

#include <gtest/gtest.h>

namespace velmira::startupui {
namespace {

TEST(StartupStatusFile, WritesThreeLinesWithTheTextOnOne) {
  // The text's final line feed becomes a blank as well, hence the blank before the first "\n".
  EXPECT_EQ(FormatStartupStatus("Checking\nWebKitGTK\n", -1, -1), "Checking WebKitGTK \n-1\n-1\n");
  EXPECT_EQ(FormatStartupStatus("Downloading", 150, 300), "Downloading\n150\n300\n");
}

TEST(StartupStatusFile, TheWindowReadsWhatVelmiraWrites) {
  struct Case {
    std::string content;
    std::optional<std::string> label;
    std::optional<int> percent;
    std::string detail;
  } cases[] = {
      {FormatStartupStatus("Checking for application updates", -1, -1), "Checking for application updates",
       std::nullopt, "Please wait..."},
      {FormatStartupStatus("Downloading", 150, 300), "Downloading", 50, "50%  (0.1 KB / 0.3 KB)"},
      {FormatStartupStatus("Downloading", 2 << 20, 3 << 20), "Downloading", 67, "67%  (2 MB / 3 MB)"},
      // More than expected stays at 100; an unknown total keeps the moving bar.
      {"Downloading\n400\n300\n", "Downloading", 100, "100%  (0.4 KB / 0.3 KB)"},
      {"Downloading\n1536\n-1\n", "Downloading", std::nullopt, "1.5 KB"},
      {"Downloading\n0\n0\n", "Downloading", std::nullopt, "Please wait..."},
      // A blank first line keeps the label; numbers that are not numbers count as -1.
      {"  \n12x\n300\n", std::nullopt, std::nullopt, "Please wait..."},
      {"Only a line", "Only a line", std::nullopt, "Please wait..."},
      {"CRLF\r\n5\r\n10\r\n", "CRLF", 50, "50%  (0 KB / 0 KB)"},
      {"", std::nullopt, std::nullopt, "Please wait..."},
  };
  // The content is printed on failure, since the cases have no names.
  for (const auto& c : cases) {
    StatusView view = ReadStatus(c.content);
    EXPECT_FALSE(view.close) << c.content;
    EXPECT_EQ(view.label, c.label) << c.content;
    EXPECT_EQ(view.percent, c.percent) << c.content;
    EXPECT_EQ(view.detail, c.detail) << c.content;
  }
}

TEST(StartupStatusFile, TheCloseMarkerClosesEvenWithBlanksAround) {
  EXPECT_TRUE(ReadStatus(kCloseMarker).close);
  // The marker is compared with the whole trimmed content, so blanks around it do not matter but
  // further lines do.
  EXPECT_TRUE(ReadStatus(" __CLOSE__\n").close);
  EXPECT_FALSE(ReadStatus("__CLOSE__\n-1\n-1\n").close) << "a status whose text is the marker is a status";
}

TEST(StartupStatusFile, SizesInKilobytesBelowAMebibyteThenMegabytes) {
  struct Case {
    int64_t bytes;
    std::string text;
  } cases[] = {
      {-1, ""},           {0, "0 KB"},       {512, "0.5 KB"},        {1024, "1 KB"},
      {1536, "1.5 KB"},   {1048575, "1024 KB"}, {1048576, "1 MB"}, {1572864, "1.5 MB"},
      {183500800, "175 MB"}, {1153433, "1.1 MB"},
  };
  // 1153433 bytes is a hair over 1.1 MB and 183500800 is exactly 175 MB, so the first keeps its
  // decimal and the second drops it.
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(StartupURLDialog, MessageForFirstRunStartupCheckOrTheTray) {
  EXPECT_EQ(DialogMessage(true, "2.44.0"),
            "First start: config was created. Set the page URL here, then use tray Start when ready.");
  EXPECT_EQ(DialogMessage(false, "2.44.0"),
            "Startup check complete. WebKitGTK: 2.44.0. Confirm the page URL before the browser starts.");
  // A version of blanks counts as none, so the plain text is used.
  EXPECT_EQ(DialogMessage(false, "  "),
            "Set the web page URL. The browser window will restart if it is currently running.");
}

}  // namespace
}  // namespace velmira::startupui
