#include "trend_common/plugin_scripts.hpp"

#include "util/fs.hpp"

namespace trend {

std::string launch_command(const Platform& platform, std::string_view inst_dir, std::string_view program) {
  return util::join_path(inst_dir, program, platform.path_sep);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string cmd_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  out += "\"";
  return out;
}

std::string cmd_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += '%';
    else if (std::string_view("&|<>^()").find(c) != std::string_view::npos)
      out += '^';
    out += c;
  }
  return out;
}

std::string script_quote(const Platform& platform, std::string_view path) {
  return platform.windows ? cmd_quote(path) : shell_quote(path);
}

std::string change_folder_line(const Platform& platform, std::string_view inst_dir) {
  return (platform.windows ? "cd /d " : "cd ") + script_quote(platform, inst_dir);
}

std::vector<std::string> linux_plugin_head(const std::string& cd) {
  return {"#!/bin/bash", cd, "echo '$0' ===$0===", "echo '$1' ===$1===", "echo '$2' ===$2==="};
}

std::vector<std::string> windows_plugin_head(const std::string& cd) {
  return {"@echo off",
          "chcp 65001",
          cd,
          "echo %%0  ===%0===",
          "echo %%1  ===%1===",
          "echo %%2  ===%2===",
          "set " + std::string(WINDOWS_ARG_PREFIX)};
}

std::string linux_append_command(std::string_view target, bool create_new) {
  return std::string("dd bs=1M iflag=fullblock oflag=") +
         (create_new ? "nofollow,nonblock conv=excl" : "append,nofollow,nonblock conv=notrunc") +
         " status=none of=" + std::string(target);
}

std::string content_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += ";;";
  }
  return out;
}

std::string file_bytes(const Platform& platform, std::string_view content) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t sep = content.find(";;", pos);
    if (sep == std::string_view::npos) {
      out += content.substr(pos);
      break;
    }
    out += content.substr(pos, sep - pos);
    out += platform.line_end;
    pos = sep + 2;
  }
  return out;
}

namespace {

std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
  return lines;
}

std::vector<std::string> windows_plugin_lines(std::string_view inst_dir, std::string_view name) {
  const Platform& platform = WINDOWS_PLATFORM;
  const std::string cd = change_folder_line(platform, inst_dir);
  // The trend lines and the queue line go through the queue appender, which
  // takes the tag and the text from the environment (cmd never parses
  // them) and keeps a row waiting while another program holds its trend
  // file.
  const std::string appender = script_quote(platform, launch_command(platform, inst_dir, "json_appender"));
  if (name == SCRIPT_SEND_CSVDATA) return with(windows_plugin_head(cd), {appender + " --trend-row"});
  if (name == SCRIPT_SEND_CSVHDR) return with(windows_plugin_head(cd), {appender + " --trend-header"});
  if (name == SCRIPT_SEND_JSON) return with(windows_plugin_head(cd), {appender + " --queue mqtt_work.json"});
  if (name == SCRIPT_SEND_CLOSE) {
    // chcp comes first: cmd reads each line of a batch file in the console's
    // code page, the line that names the install folder included. The
    // closing script takes no arguments.
    const std::string forwarder = script_quote(platform, launch_command(platform, inst_dir, "mqtt_forwarder"));
    return {"@echo off",          "chcp 65001",          cd,
            "echo %%0  ===%0===", "echo %%1  ===%1===",  "echo %%~1 ===%~1===",
            "echo %%2  ===%2===", "echo %%~2 ===%~2===", forwarder};
  }
  return {};
}

std::vector<std::string> linux_plugin_lines(std::string_view inst_dir, std::string_view name) {
  const Platform& platform = LINUX_PLATFORM;
  const std::vector<std::string> head = linux_plugin_head(change_folder_line(platform, inst_dir));
  if (name == SCRIPT_SEND_CSVDATA) return with(head, {"echo \"$2\" | " + linux_append_command("\"trend/$1.csv\"")});
  if (name == SCRIPT_SEND_CSVHDR)
    return with(head, {"if [ ! -f \"trend/$1.csv\" ]; then",
                       "    echo $2 | " + linux_append_command("\"trend/$1.csv\"", true), "fi"});
  // The tag is a folder name: printf writes it as it is, where echo -e would
  // turn a backslash in it into an escape (\c even cuts the line short).
  // The whole line reaches the file in one write, so that a script killed
  // halfway leaves no half line for the next row to join.
  if (name == SCRIPT_SEND_JSON)
    return with(head, {"printf '%s\\a;\\a%s\\n' \"$1\" \"$2\" | " + linux_append_command("mqtt_work.json")});
  if (name == SCRIPT_SEND_CLOSE)
    return with(head, {script_quote(platform, launch_command(platform, inst_dir, "mqtt_forwarder"))});
  return {};
}

}  // namespace

std::string standard_plugin_content(const Platform& platform, std::string_view inst_dir, std::string_view name) {
  std::vector<std::string> lines =
      platform.windows ? windows_plugin_lines(inst_dir, name) : linux_plugin_lines(inst_dir, name);
  return lines.empty() ? std::string() : content_of(lines);
}

std::string standard_plugin_bytes(const Platform& platform, std::string_view inst_dir, std::string_view name) {
  return file_bytes(platform, standard_plugin_content(platform, inst_dir, name));
}

}  // namespace trend
