// trm_sample_maker: writes sample measurement files for tests and demos.

#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/sample_maker.hpp"
#include "util/number_text.hpp"

// Turns the options into one SampleShape, then takes one of two ways: a single file at the --out
// path, or a series in the --dir folder. Options are checked before anything is written, and the
// paths go to standard output, errors to standard error.
int main(int argc, char** argv) {
  CLI::App app{
      "Write sample measurement files.\n"
      "With --out one file is written at PATH; with --dir, --count files named\n"
      "<YYYYmmddHHMMSS>.trm/.csv are written, --step seconds apart on the wall clock.\n"
      "Value keys are the names of the binary header doubles (ODR, Act_ms, Vdd3V3,\n"
      "HAccPkXP, Dev_Tmp, ...). Act_ms is stored as given: the binary reader scales\n"
      "it by 0.001, the text reader does not."};
  std::string kind = "trm", out, dir, time_text, ident, file_name;
  std::vector<std::string> values;
  std::uint32_t samples = 16;
  int count = 1;
  std::int64_t step = 1800;
  bool bom = false, lf = false;
  app.add_option("--kind", kind, "trm (binary) or csv (text)")->check(CLI::IsMember({"trm", "csv"}));
  auto* out_opt = app.add_option("--out", out, "write one file at PATH");
  auto* dir_opt = app.add_option("--dir", dir, "write files named by their time stamp into DIR");
  out_opt->excludes(dir_opt);
  app.add_option("--time", time_text, "local measurement time, YYYYmmddHHMMSS")->required();
  app.add_option("--ident", ident, "device identity (default TRM-0001)");
  app.add_option("--file-name", file_name, "file name recorded in the file (default <time>.<kind>; --out only)");
  app.add_option("--samples", samples, "number of raw samples (default 16)");
  app.add_option("--value", values, "KEY=NUMBER, repeatable: a summary value");
  app.add_option("--count", count, "number of files with --dir (default 1)")->check(CLI::NonNegativeNumber);
  app.add_option("--step", step, "seconds between files with --dir (default 1800)");
  app.add_flag("--bom", bom, "csv: start with a byte-order mark");
  app.add_flag("--lf", lf, "csv: LF line ends instead of CR LF");
  // Returns from main by itself on a parse error or --help, so the code below runs only with
  // parsed options.
  CLI11_PARSE(app, argc, argv);

  try {
    // Equal means both empty or both set. The parser already refuses the two together, so this
    // mainly catches neither being given.
    if (out.empty() == dir.empty()) throw std::invalid_argument("give exactly one of --out and --dir");
    tools::SampleShape shape;
    util::CivilTime start = tools::parse_time_stamp(time_text);
    if (!ident.empty()) shape.ident = ident;
    shape.n_samples = samples;
    shape.bom = bom;
    if (lf) shape.line_end = "\n";
    for (const auto& kv : values) {
      // Splits at the first "=": "ODR=800" gives the key "ODR" and the number 800. Without a "="
      // the number stays empty and the check below reports the whole argument.
      auto eq = kv.find('=');
      auto number = eq == std::string::npos ? std::nullopt : util::parse_decimal(kv.substr(eq + 1));
      if (!number) throw std::invalid_argument("--value wants KEY=NUMBER, got: " + kv);
      std::string key = kv.substr(0, eq);
      // Checked here because the binary builder drops an unknown key silently, so a misspelt one
      // would otherwise go unnoticed.
      if (!tools::is_header_key(key)) throw std::invalid_argument("unknown value key: " + key);
      shape.set(key, *number);
    }
    auto sample_kind = kind == "trm" ? tools::SampleKind::Trm : tools::SampleKind::Csv;
    // The loop starts only once the whole series is written, so a failure midway prints no path
    // even though earlier files may exist. --file-name has no effect on this branch.
    if (!dir.empty()) {
      for (const auto& p : tools::write_series(dir, sample_kind, shape, start, count, step))
        std::cout << p.string() << "\n";
    } else {
      // This is only the name recorded inside the file; the path on disk is --out, and the two may
      // differ.
      shape.file_name = file_name.empty() ? tools::time_stamp(start) + "." + kind : file_name;
      if (sample_kind == tools::SampleKind::Trm)
        tools::write_trm(out, shape);
      else
        tools::write_text_csv(out, shape);
      std::cout << out << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "trm_sample_maker: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
