#pragma once
// The MQTT installer: the items and MQTT settings templates and the JSON and
// closing plug-in scripts.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "installers/installer_frame.hpp"
#include "trend_common/platform.hpp"

namespace installers {

/// Default broker host: the loopback host name of the local machine.
inline constexpr std::string_view DEFAULT_BROKER_HOST = "localhost";

/// The client ID for a local time and its microseconds (0..999999) and a
/// number from 0 to 99: "trm_", %y%m%d%H%M%S, the milliseconds cut from the
/// microseconds (three digits), "_" and the number in three digits.
std::string make_client_id(const std::tm& local, long microseconds, int number);

/// make_client_id for the instant `now` in the local time zone and `number`.
std::string client_id_at(std::chrono::system_clock::time_point now, int number);

/// A client ID from the local clock and a pseudo-random number from 0 to 99.
std::string generate_client_id();

/// The items file template: the record keys after Tag and MeasureTime.
InstallFile items_template();

/// The MQTT settings file template holding `client_id`.
InstallFile mqtt_settings_template(std::string_view client_id);

/// The JSON plug-in script and the closing plug-in script, in that order.
std::vector<InstallFile> mqtt_scripts(const trend::Platform& platform, std::string_view inst_dir);

/// The MQTT installer's pass after the environment report. The settings
/// template, which will hold the broker password, is created readable by
/// its owner only.
void mqtt_setup(FileWriter& writer, const std::string& inst_dir);

/// The program mqtt_installer: installer_main around mqtt_setup (it takes no arguments).
int mqtt_setup_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace installers
