/*
 * Holds the fixed tables that tie measurement file keys to summary record keys. CSV_DICT leads
 * from a source key to the record key that receives it, RESDICT gives the record keys with their
 * types, and RESKEYS is copied from RESDICT so that those two cannot differ. Nothing here checks
 * CSV_DICT against RESDICT, so a changed key, type or position has to be carried over by hand.
 */
#include "trend_common/schema.hpp"

namespace trend {

namespace {
constexpr auto T = ValueType::Text;
constexpr auto W = ValueType::Whole;
constexpr auto D = ValueType::Double;
}  // namespace

// A P and an N row that share a record key carry the factors 0.5 and -0.5, so their weighted sum
// is half the difference: peaks of 4.0 and -2.0 give 2.0 + 1.0 = 3.0. The RAccPk rows have no
// factor and keep separate record keys.
const std::array<SourceKey, 39> CSV_DICT = {{
    {"Ident", T, std::nullopt, "Ident"},
    {"FileName", T, std::nullopt, "FileName"},
    {"ODR", W, std::nullopt, "ODR"},
    {"N_Samples", W, std::nullopt, "N_Samples"},
    {"Act_ms", W, std::nullopt, "Act_ms"},
    {"Vdd3V3", D, std::nullopt, "Vdd3V3"},
    {"RAccAveX", D, std::nullopt, "RAccAveX"},
    {"RAccAveY", D, std::nullopt, "RAccAveY"},
    {"RAccAveZ", D, std::nullopt, "RAccAveZ"},
    {"RAccPkXP", W, std::nullopt, "RAccPkXP"},
    {"RAccPkXN", W, std::nullopt, "RAccPkXN"},
    {"RAccPkYP", W, std::nullopt, "RAccPkYP"},
    {"RAccPkYN", W, std::nullopt, "RAccPkYN"},
    {"RAccPkZP", W, std::nullopt, "RAccPkZP"},
    {"RAccPkZN", W, std::nullopt, "RAccPkZN"},
    {"HAccPkXP", D, 0.5, "HAccPkX"},
    {"HAccPkXN", D, -0.5, "HAccPkX"},
    {"HAccPkYP", D, 0.5, "HAccPkY"},
    {"HAccPkYN", D, -0.5, "HAccPkY"},
    {"HAccPkZP", D, 0.5, "HAccPkZ"},
    {"HAccPkZN", D, -0.5, "HAccPkZ"},
    {"HAccPk3D", D, std::nullopt, "HAccPk3D"},
    {"HAccRmsX", D, std::nullopt, "HAccRmsX"},
    {"HAccRmsY", D, std::nullopt, "HAccRmsY"},
    {"HAccRmsZ", D, std::nullopt, "HAccRmsZ"},
    {"HAccRms3D", D, std::nullopt, "HAccRms3D"},
    {"VelPkXP", D, 0.5, "VelPkX"},
    {"VelPkXN", D, -0.5, "VelPkX"},
    {"VelPkYP", D, 0.5, "VelPkY"},
    {"VelPkYN", D, -0.5, "VelPkY"},
    {"VelPkZP", D, 0.5, "VelPkZ"},
    {"VelPkZN", D, -0.5, "VelPkZ"},
    {"VelPk3D", D, std::nullopt, "VelPk3D"},
    {"VelRmsX", D, std::nullopt, "VelRmsX"},
    {"VelRmsY", D, std::nullopt, "VelRmsY"},
    {"VelRmsZ", D, std::nullopt, "VelRmsZ"},
    {"VelRms3D", D, std::nullopt, "VelRms3D"},
    {"AP_RSSI", W, std::nullopt, "AP_RSSI"},
    {"Dev_Tmp", D, std::nullopt, "Dev_Tmp"},
}};

// The 39 source rows fold six P/N pairs into one key each, which leaves 33; Tag and MeasureTime,
// which have no source row, make 35.
const std::array<std::pair<std::string_view, ValueType>, 35> RESDICT = {{
    {"Tag", T},       {"MeasureTime", T}, {"Ident", T},    {"FileName", T}, {"ODR", W},      {"N_Samples", W},
    {"Act_ms", W},    {"Vdd3V3", D},      {"RAccAveX", D}, {"RAccAveY", D}, {"RAccAveZ", D}, {"RAccPkXP", W},
    {"RAccPkXN", W},  {"RAccPkYP", W},    {"RAccPkYN", W}, {"RAccPkZP", W}, {"RAccPkZN", W}, {"HAccPkX", D},
    {"HAccPkY", D},   {"HAccPkZ", D},     {"HAccPk3D", D}, {"HAccRmsX", D}, {"HAccRmsY", D}, {"HAccRmsZ", D},
    {"HAccRms3D", D}, {"VelPkX", D},      {"VelPkY", D},   {"VelPkZ", D},   {"VelPk3D", D},  {"VelRmsX", D},
    {"VelRmsY", D},   {"VelRmsZ", D},     {"VelRms3D", D}, {"AP_RSSI", W},  {"Dev_Tmp", D},
}};

// Has to stay below RESDICT, because objects in one source file are initialised in the order of
// their definition.
const std::array<std::string_view, 35> RESKEYS = [] {
  std::array<std::string_view, 35> keys{};
  for (std::size_t i = 0; i < RESDICT.size(); ++i) keys[i] = RESDICT[i].first;
  return keys;
}();

// Position is the meaning here, so an inserted or moved name shifts the ones after it. Some names,
// such as AccAveT, have no row in CSV_DICT.
const std::array<std::string_view, 52> DBL_DATAKEY = {{
    "Vdd3V3",   "RAccAveX", "RAccAveY", "RAccAveZ", "AccAveT",  "HAccPkXP", "HAccPkXN",  "HAccPkYP", "HAccPkYN",
    "HAccPkZP", "HAccPkZN", "HAccPk3D", "HAccRmsX", "HAccRmsY", "HAccRmsZ", "HAccRms3D", "VelPkXP",  "VelPkXN",
    "VelPkYP",  "VelPkYN",  "VelPkZP",  "VelPkZN",  "VelPk3D",  "VelRmsX",  "VelRmsY",   "VelRmsZ",  "VelRms3D",
    "IIR_K1",   "IIR_K2",   "IIRiniX0", "IIRiniX1", "IIRiniX2", "IIRiniXV", "IIRiniY0",  "IIRiniY1", "IIRiniY2",
    "IIRiniYV", "IIRiniZ0", "IIRiniZ1", "IIRiniZ2", "IIRiniZV", "ODR",      "Act_ms",    "RAccPkXP", "RAccPkXN",
    "RAccPkYP", "RAccPkYN", "RAccPkZP", "RAccPkZN", "AP_RSSI",  "Dev_Tmp",  "Versions",
}};

// The match is exact, and record-only names such as HAccPkX are not found. The pointer leads into
// the static table, so the caller must not free it.
const SourceKey* find_source_key(std::string_view source) {
  for (const auto& k : CSV_DICT) {
    if (k.source == source) return &k;
  }
  return nullptr;
}

}  // namespace trend
