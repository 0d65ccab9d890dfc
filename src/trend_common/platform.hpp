#pragma once
// The platform profile: everything that differs between Windows and Linux,
// as values, so that code producing platform text can be tested for both.

#include <string_view>

namespace trend {

struct Platform {
  bool windows;
  std::string_view name;        ///< "Windows" / "Linux"
  std::string_view line_end;    ///< "\r\n" / "\n"
  std::string_view script_pfx;  ///< SCRIPT_PFX: "" / "./"
  std::string_view script_ext;  ///< SCRIPT_EXT: ".cmd" / ".sh"
  std::string_view script_q;    ///< SCRIPT_Q: "\"" / "'"
  std::string_view conf_file;   ///< CONF_FILE: "trm_trend_win.conf" / "trm_trend_linux.conf"
  char path_sep;                ///< '\\' / '/'
};

inline constexpr Platform WINDOWS_PLATFORM{true, "Windows", "\r\n", "", ".cmd", "\"", "trm_trend_win.conf", '\\'};
inline constexpr Platform LINUX_PLATFORM{false, "Linux", "\n", "./", ".sh", "'", "trm_trend_linux.conf", '/'};

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

/// The characters that end a component of a path on `platform`: the
/// profile's separator, and on Windows also "/", which its file system
/// takes as well. On Linux a backslash is an ordinary character of a name.
constexpr std::string_view path_separators(const Platform& platform) {
  return platform.windows ? std::string_view("\\/") : std::string_view("/");
}

/// The profile of the platform this program runs on.
inline constexpr const Platform& CURRENT_PLATFORM = ON_WINDOWS ? WINDOWS_PLATFORM : LINUX_PLATFORM;

/// The site configuration file of this platform.
inline constexpr std::string_view CONF_FILE = CURRENT_PLATFORM.conf_file;

/// Folder of the last-processed marks.
inline constexpr std::string_view CNTRL_DIR = "control";

/// The mark of a tag never processed.
inline constexpr std::string_view UNIXTIME_EPOCH = "1970-01-01T00:00:00+00:00";

/// The MQTT settings file of the install folder.
inline constexpr const char* MQTT_CONF = "mqtt_forwarder.conf";
/// The items file: which record keys each message carries.
inline constexpr const char* ITEMS_CONF = "mqtt_items.conf";
/// The work queue file: one line per record to send.
inline constexpr const char* QUEUE_FILE = "mqtt_work.json";
/// Separator between the tag and the JSON text of a work queue line.
inline constexpr std::string_view QUEUE_SEP = "\a;\a";

/// Plug-in script names, without prefix and extension.
inline constexpr std::string_view SCRIPT_SEND_OPEN = "ttrend_pgin_open";
inline constexpr std::string_view SCRIPT_SEND_CSVHDR = "ttrend_pgin_csvhdr";
inline constexpr std::string_view SCRIPT_SEND_JSON = "ttrend_pgin_json";
inline constexpr std::string_view SCRIPT_SEND_CSVDATA = "ttrend_pgin_csvdata";
inline constexpr std::string_view SCRIPT_SEND_CLOSE = "ttrend_pgin_close";

/// On Windows the environment entries that carry a plug-in call's two
/// arguments to the script byte for byte (empty for a call without them):
/// the command line can carry only a safe form of them, as cmd parses it.
inline constexpr const char* PLUGIN_ARG_ENV[] = {"TRM_ARG1", "TRM_ARG2"};

/// Folder of the trend CSV files.
inline constexpr const char* TREND_DIR = "trend";
/// Folder of the trend rows that wait while another program holds their
/// trend file ("<tag>.csv", the rows in order, appended once it is free).
inline constexpr const char* TREND_WAITING_DIR = "trend_waiting";

}  // namespace trend
