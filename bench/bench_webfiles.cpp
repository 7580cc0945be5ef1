// Figures of the embedded page: sizes of the table, and the cost of serving the entry files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "webfiles/web_files.h"

// Adds up the table's sizes, finds the entry script by searching the entry page's text, and then
// times 200 rounds that each serve the page and that script. The script's path has to be found
// first, because both the size line and the timing use it.
int main() {
  const qm::WebFileTable& table = qm::embedded_web_files();
  size_t compressed = 0, original = 0;
  for (const auto& f : table.files) {
    compressed += f.compressed.size();
    original += f.original_size;
  }
  std::printf(
      "page table: %zu files, %zu bytes uncompressed, %zu bytes compressed, %zu script hashes\n",
      table.files.size(), original, compressed, table.script_hashes.size());

  // The entry module is the script the entry page names.
  const auto index = qm::load_web_file(table, "/index.html");
  std::string entry;
  if (index) {
    const auto at = index->find("src=\"/assets/");
    if (at != std::string::npos) {
      // Skips the five characters of src=" so that the path starts at its slash and runs to the
      // closing quote: src="/assets/a.js" gives /assets/a.js, the form compared with the table's
      // paths below.
      const auto start = at + 5;
      entry = index->substr(start, index->find('"', start) - start);
    }
  }
  for (const auto& f : table.files) {
    if (f.path == entry) {
      std::printf("entry module %s: %zu bytes uncompressed, %zu bytes compressed\n", entry.c_str(),
                  f.original_size, f.compressed.size());
    }
  }

  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto a = qm::serve_web_request(table, "/");
    auto b = qm::serve_web_request(table, entry);
    const auto t1 = std::chrono::steady_clock::now();
    // A request without an answer ends the run before any median is printed.
    if (!a || !b) return 1;
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("serving the entry page and entry module: median %.0f us\n",
              micros[micros.size() / 2]);
  return 0;
}
