/*
 * Writes the items list, the settings and the two sending scripts into the install folder. The two
 * configuration files are written only when absent, so a user's edits survive a second run, while
 * the scripts are replaced each time. The settings carry a client id made from the local time and
 * a random number.
 */
#include "installers/mqtt_setup.hpp"

#include <cstdio>
#include <random>

#include "trend_common/schema.hpp"
#include "util/time_util.hpp"

namespace installers {

std::string make_client_id(const std::tm& local, long microseconds, int number) {
  char buf[64];
  // For 5 March 2024, 07:08:09.123456 and number 7 this gives trm_240305070809123_007: the year is
  // cut to two digits and the microseconds to milliseconds.
  std::snprintf(buf, sizeof buf, "trm_%02d%02d%02d%02d%02d%02d%03ld_%03d", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, microseconds / 1000, number);
  return buf;
}

std::string client_id_at(std::chrono::system_clock::time_point now, int number) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  // floor rounds down also for times before 1970, so the remainder lies between 0 and 999999
  // microseconds.
  auto whole = floor<seconds>(since);
  long micros = static_cast<long>(duration_cast<microseconds>(since - whole).count());
  const std::tm local = util::civil_to_tm(util::local_civil_at(static_cast<std::int64_t>(whole.count())));
  return make_client_id(local, micros, number);
}

std::string generate_client_id() {
  std::random_device seed;
  std::mt19937 engine(seed());
  // The random number separates ids made within the same millisecond, though two of them can still
  // draw the same one of the 100 values.
  std::uniform_int_distribution<int> number(0, 99);
  return client_id_at(std::chrono::system_clock::now(), number(engine));
}

InstallFile items_template() {
  std::vector<std::string> keys;
  for (std::string_view key : trend::RESKEYS) {
    std::string name(key);
    if (name == "Tag" || name == "MeasureTime") continue;
    keys.push_back(name);
  }
  return {trend::ITEMS_CONF, content_of(keys)};
}

InstallFile mqtt_settings_template(std::string_view client_id) {
  return {trend::MQTT_CONF,
          content_of({"client_id = " + std::string(client_id), "borker_host = " + std::string(DEFAULT_BROKER_HOST),
                      "borker_port = 1883", "topic = tremola/measurements",
                      "# user and password: both, or neither; a value may hold \"=\" but no \"#\", which starts a comment",
                      "conection_user = ", "conection_pw = ", "cert_file = "})};
}

std::vector<InstallFile> mqtt_scripts(const trend::Platform& platform, std::string_view inst_dir) {
  std::vector<InstallFile> files;
  for (std::string_view plugin : {trend::SCRIPT_SEND_JSON, trend::SCRIPT_SEND_CLOSE})
    files.push_back({std::string(plugin) + std::string(platform.script_ext),
                     trend::standard_plugin_content(platform, inst_dir, plugin)});
  return files;
}

void mqtt_setup(FileWriter& writer, const std::string& inst_dir) {
  InstallFile items = items_template();
  writer.file_writer(items.content, items.name, false);
  // A new id is made on each run, but it is dropped when the settings file is kept, so an
  // installation holds on to its first id.
  InstallFile settings = mqtt_settings_template(generate_client_id());
  // The file has a place for a password, so outside Windows it is created for its owner only, with
  // no moment in which others could open it.
  writer.file_writer(settings.content, settings.name, false, writer.platform().windows ? TEMPLATE_MODE : SECRET_MODE);
  // A kept file whose mode someone widened (edited with another tool,
  // copied from a share) is said, not changed: the installer did not set it.
  writer.warn_if_readable_by_others(settings.name);
  for (const InstallFile& script : mqtt_scripts(writer.platform(), inst_dir)) writer.write_script(script);
}

int mqtt_setup_program(const trend::ProgramContext& process, const std::vector<std::string>&) {
  return installer_main(process, mqtt_setup);
}

}  // namespace installers
