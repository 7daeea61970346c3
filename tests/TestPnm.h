#pragma once
// Netpbm files for the peer tests: the binary forms P4 (bits as stored),
// P5, P6 and P7 (PAM), 8-bit samples or 16-bit big-endian ones.

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PictavoTest {

struct Pnm {
  int width = 0, height = 0, channels = 0;
  int maxval = 0;  // 1 for P4
  std::vector<std::uint8_t> bytes;  // the raster as stored
  bool ok() const { return width > 0 && height > 0 && channels > 0; }
};

namespace PnmDetail {

inline std::string token(const std::string& s, std::size_t& pos) {
  for (;;) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos < s.size() && s[pos] == '#') {
      while (pos < s.size() && s[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  std::size_t start = pos;
  while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  return s.substr(start, pos - start);
}

}  // namespace PnmDetail

// An empty result (ok() false) for anything else.
inline Pnm readPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  const std::string magic = PnmDetail::token(s, pos);
  Pnm p;
  try {
    if (magic == "P7") {
      for (std::string key = PnmDetail::token(s, pos); key != "ENDHDR" && pos < s.size();
           key = PnmDetail::token(s, pos)) {
        if (key == "WIDTH") p.width = std::stoi(PnmDetail::token(s, pos));
        else if (key == "HEIGHT") p.height = std::stoi(PnmDetail::token(s, pos));
        else if (key == "DEPTH") p.channels = std::stoi(PnmDetail::token(s, pos));
        else if (key == "MAXVAL") p.maxval = std::stoi(PnmDetail::token(s, pos));
      }
    } else if (magic == "P4" || magic == "P5" || magic == "P6") {
      p.width = std::stoi(PnmDetail::token(s, pos));
      p.height = std::stoi(PnmDetail::token(s, pos));
      p.channels = magic == "P6" ? 3 : 1;
      p.maxval = magic == "P4" ? 1 : std::stoi(PnmDetail::token(s, pos));
    } else {
      return Pnm();
    }
  } catch (...) {
    return Pnm();
  }
  ++pos;  // the one white-space byte before the raster
  if (pos > s.size()) return Pnm();
  p.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end());
  return p;
}

// P5 for one channel, P6 for three, P7 otherwise; 16-bit samples (maxval
// above 255) are given big-endian, as stored.
inline void writePnm(const std::string& path, const std::uint8_t* samples, int width, int height, int channels,
                     int maxval = 255) {
  std::string head;
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  if (channels == 1 || channels == 3)
    head = std::string(channels == 1 ? "P5\n" : "P6\n") + size + "\n" + std::to_string(maxval) + "\n";
  else
    head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(channels) + "\nMAXVAL " + std::to_string(maxval) + "\nENDHDR\n";
  const std::size_t bytes =
      static_cast<std::size_t>(width) * height * channels * (maxval > 255 ? 2 : 1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  out.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(bytes));
}

inline void writePnm(const std::string& path, const std::vector<std::uint8_t>& samples, int width, int height,
                     int channels, int maxval = 255) {
  writePnm(path, samples.data(), width, height, channels, maxval);
}

}  // namespace PictavoTest
