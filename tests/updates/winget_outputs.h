// winget's upgrade listings as it prints them into a pipe (CRLF line ends,
// the spinner and progress bars redrawn with carriage returns, colour and
// cursor sequences), laid out by East Asian display width.
#pragma once

#include <string_view>

namespace wingetout {

// The texts exactly as captured, one source line per output line.
// clang-format off

constexpr std::string_view kPlain =
    "Name                               Id                          Version        Available      Source\r\n"
    "---------------------------------------------------------------------------------------------------\r\n"
    "Microsoft Edge                     Microsoft.Edge              120.0.2210.91  120.0.2210.121 winget\r\n"
    "7-Zip 22.01 (x64)                  7zip.7zip                   22.01          23.01          winget\r\n"
    "2 upgrades available.\r\n"
    "";

// The header shares its line with the spinner frames. Each carriage return goes back to the line's
// start and the run of spaces wipes the last frame, so just the text after the final return is the
// header; measured from the raw line, its columns would be far off. The closing cursor sequence
// has no line end and forms a last line that cleans to nothing.
constexpr std::string_view kProgress =
    "\x1b""[?25l   - \r   \\ \r   | \r   / \r                                                                                \rName                Id                    Version   Available Source\r\n"
    "--------------------------------------------------------------------\r\n"
    "Git                 Git.Git               2.42.0    2.43.0    winget\r\n"
    "Node.js LTS         OpenJS.NodeJS.LTS     18.18.0   20.10.0   winget\r\n"
    "2 upgrades available.\r\n"
    "\x1b""[?25h";

// The two tables have different layouts: Id starts at column 30 in the first and at 10 in the
// second. Positions must be taken afresh from each header, or Spotify's row would be cut in the
// wrong places.
constexpr std::string_view kPinned =
    "Name                          Id                  Version   Available Source\r\n"
    "----------------------------------------------------------------------------\r\n"
    "Mozilla Firefox (x64 en-US)   Mozilla.Firefox     119.0     120.0.1   winget\r\n"
    "1 upgrade available.\r\n"
    "\r\n"
    "The following packages have an upgrade available, but require explicit targeting for upgrade:\r\n"
    "Name      Id                Version      Available    Source\r\n"
    "------------------------------------------------------------\r\n"
    "Spotify   Spotify.Spotify   1.2.25.1011  1.2.26.1187  winget\r\n"
    "Zoom      Zoom.Zoom         5.16.2       5.16.10      winget\r\n"
    "2 upgrades available.\r\n"
    "";

// Names are padded to 20 display columns, not bytes or characters. The second name has 5
// characters in 15 bytes, takes 10 columns and gets 10 spaces. The combining accent in the fourth
// takes no column, so that name counts 11. The last row ends after its available version, which
// leaves its source empty.
constexpr std::string_view kWide =
    "Name                Id                  Version   Available Source\r\n"
    "-------------------------------------------------------------------\r\n"
    "\xE5""\xBE""\xAE""\xE4""\xBF""\xA1""                Tencent.WeChat      3.9.7.29  3.9.8.15  winget\r\n"
    "\xE7""\xBD""\x91""\xE6""\x98""\x93""\xE4""\xBA""\x91""\xE9""\x9F""\xB3""\xE4""\xB9""\x90""          NetEase.CloudMusic  2.10.10   2.10.11   winget\r\n"
    "\xF0""\x9F""\x8E""\xB5"" Music Tool       Example.MusicTool   1.0       1.1       msstore\r\n"
    "Cafe\xCC""\x81"" Studio         Example.CafeStudio  2.0       2.1       winget\r\n"
    "\xEC""\xB9""\xB4""\xEC""\xB9""\xB4""\xEC""\x98""\xA4""\xED""\x86""\xA1""            Kakao.KakaoTalk     3.9       4.0\r\n"
    "5 upgrades available.\r\n"
    "";

// The progress bar stands on a line of its own before the header. "bad id" fails because of its
// space, and the "No Id" row is blank from column 12 to 24, where the ID belongs. Good Two follows
// both, so a dropped row must not end the table.
constexpr std::string_view kBadrows =
    "  \xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x88""\xE2""\x96""\x92""\xE2""\x96""\x92""\xE2""\x96""\x92""\xE2""\x96""\x92""  1.00 MB / 2.00 MB\r\n"
    "Name        Id          Version Available Source\r\n"
    "------------------------------------------------\r\n"
    "Good One    Good.One    1.0     2.0       winget\r\n"
    "Broken Row  bad id      1.0     2.0       winget\r\n"
    "No Id                   1.0     2.0       winget\r\n"
    "Good Two    Good.Two    3.0     4.0       winget\r\n"
    "3 package(s) have version numbers that cannot be determined. Use --include-unknown to see all results.\r\n"
    "";

// A plain sentence with no header, which must give no packages.
constexpr std::string_view kNone =
    "No installed package found matching input criteria.\r\n"
    "";

// Spinner frames and a wiping run of spaces precede the sentence on the same line; once cleaned,
// no header is left to start a table.
constexpr std::string_view kNoupdates =
    "   - \r   \\ \r                     \rNo applicable update found.\r\n"
    "";

// clang-format on

}  // namespace wingetout
