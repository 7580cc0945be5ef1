#pragma once
// Export-shaped conversations with English-like text, for the search figures: ChatGPT export
// files (a "mapping" of message nodes per conversation) whose messages read like chat: short
// questions and longer answers, sentences of common English words drawn by their rank (Zipf,
// exponent 1, so the hundred most common words make about half of the running text, as in
// English), a few topic words that recur within one conversation, now and then a list or a
// code block. Typical search queries are 1-4 content words of middling frequency.
//
// Generated made-up words (no function words, every term rare) make SQLite FTS5 look several
// times slower than it is on real exports; this text keeps the proportions that matter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench_corpus {

// The most common English words, about in the order of their frequency.
inline constexpr std::string_view kFunctionWords =
    "the of and to a in is it you that he was for on are with as i his they be at one have this "
    "from or had by not but what some we can out other were all there when up use your how said "
    "an each she which do their time if will way about many then them write would like so these "
    "her long make thing see him two has look more day could go come did number no most my over "
    "know than call first who may down side been now find any new work part take get place made "
    "live where after back little only round man year came show every good me give our under "
    "name very through just form sentence great think say help low line differ turn cause much "
    "mean before move right boy old too same tell does set three want air well also play small "
    "end put home read hand port large spell add even land here must big high such follow act "
    "why ask men change went light kind off need house picture try us again animal point mother "
    "world near build self earth father";

// Words of chats about work, code, home and travel, in a rough order of frequency.
inline constexpr std::string_view kContentWords =
    "example data file code function value list question answer problem option step result "
    "project system user error test version model image text string table query server page "
    "start create update check run install build design plan idea review note issue change "
    "support process method class object type field format output input report account email "
    "message team meeting schedule budget cost price market customer product service business "
    "plan strategy goal task deadline week month today tomorrow morning evening night travel "
    "trip flight hotel city country road train ticket map weather rain summer winter garden "
    "plant tomato flower soil water seed tree grass kitchen recipe dinner lunch breakfast bread "
    "coffee tea sugar salt butter cheese chicken rice pasta sauce oven pan cook bake health "
    "doctor sleep exercise running walk diet weight muscle pain stress energy family child "
    "school teacher student class lesson course book chapter story writer letter word language "
    "english spanish french grammar translate sentence paragraph essay article title summary "
    "python javascript typescript rust java sql html css react node api database index cache "
    "memory thread process queue request response header token key password login session "
    "cookie browser window screen button menu click scroll mouse keyboard phone laptop device "
    "battery camera photo video audio music song guitar piano movie film series episode game "
    "player score level team match season ball coach league money bank loan tax salary invoice "
    "payment card transfer saving interest rate stock fund contract lawyer court rule policy "
    "law right license privacy security risk threat attack network router wifi cable port "
    "linux windows docker container cluster deploy pipeline commit branch merge repository "
    "script command terminal shell path folder directory config setting variable loop array "
    "map dictionary tuple integer float boolean pointer reference compiler library package "
    "module import export interface component state prop hook event handler callback promise "
    "async await timeout retry log debug trace warning crash bug fix patch release feature "
    "draft outline slide presentation chart graph spreadsheet column row cell formula sum "
    "average percent ratio growth sales revenue profit loss quarter forecast analysis survey "
    "research paper study experiment sample theory evidence source citation reference journal "
    "science physics chemistry biology history art museum painting poem novel author character "
    "plot scene dialogue voice tone style brand logo color font layout margin border shadow "
    "animation transition mobile app store review rating feedback comment post blog website "
    "domain hosting backup storage cloud upload download sync share folder archive zip backup "
    "apartment rent lease landlord room furniture sofa table chair bed lamp paint wall floor "
    "door roof repair tool hammer drill screw wood metal glass plastic car engine tire brake "
    "fuel insurance license parking bike bus station airport visa passport luggage beach "
    "mountain lake river island park forest camping hiking tent birthday wedding gift party "
    "holiday christmas dog cat pet puppy vet food walk training habit routine goal journal "
    "mood anxiety therapy friend partner relationship conversation advice decision choice "
    "reason benefit advantage difference comparison alternative solution approach framework "
    "template pattern structure layer architecture performance speed latency throughput "
    "benchmark profile optimize memory leak allocation garbage thread lock mutex async "
    "parallel scale load traffic monitor alert metric dashboard grafana prometheus kubernetes "
    "terraform ansible nginx postgres sqlite redis kafka spark pandas numpy matrix vector "
    "tensor neural network training dataset label accuracy loss gradient epoch batch layer "
    "prompt embedding transformer attention inference latency gpu cpu ram disk ssd";

// A vocabulary by rank: the function words, the content words, then forms of the content
// words and a long tail of rarer words (names, identifiers, numbers) that real chats have.
class Vocabulary {
 public:
  explicit Vocabulary(std::mt19937_64& random) {
    add_words(kFunctionWords);
    function_count_ = words_.size();
    add_words(kContentWords);
    content_end_ = words_.size();
    static const char* kSuffixes[] = {"s", "ing", "ed", "er", "ly", "ation", "able", "ment"};
    for (const char* suffix : kSuffixes) {
      for (std::size_t i = function_count_; i < content_end_; ++i)
        words_.push_back(words_[i] + suffix);
    }
    static const char* kParts[] = {"ka",  "lo", "mi", "ter", "an",  "su", "vel", "or",  "pri",
                                   "den", "ta", "ru", "shi", "nom", "el", "ba",  "qui", "zo"};
    while (words_.size() < 40000) {
      std::string word;
      const int parts = 2 + static_cast<int>(random() % 3);
      for (int p = 0; p < parts; ++p) word += kParts[random() % std::size(kParts)];
      if (random() % 5 == 0)
        word += "_" + words_[function_count_ + random() % (content_end_ - function_count_)];
      if (random() % 9 == 0) word += std::to_string(random() % 1000);
      words_.push_back(std::move(word));
    }
    double total = 0;
    cumulative_.reserve(words_.size());
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      cumulative_.push_back(total);
    }
    for (auto& c : cumulative_) c /= total;
  }

  const std::string& draw(std::mt19937_64& random) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1)];
  }
  // A content word or one of its forms, as topics and search boxes use them.
  const std::string& content(std::mt19937_64& random) const {
    const std::size_t span = content_end_ - function_count_;
    // Base words three times as often as their forms.
    if (random() % 4 != 0) return words_[function_count_ + random() % span];
    return words_[content_end_ + random() % (span * 8)];
  }

 private:
  void add_words(std::string_view list) {
    std::istringstream in{std::string(list)};
    for (std::string word; in >> word;) words_.push_back(word);
  }

  std::vector<std::string> words_;
  std::vector<double> cumulative_;
  std::size_t function_count_ = 0;
  std::size_t content_end_ = 0;
};

// One message: sentences with the conversation's topic words mixed in.
inline std::string message_text(const Vocabulary& words, const std::vector<std::string>& topic,
                                std::mt19937_64& random, std::size_t chars, bool answer) {
  std::string text;
  bool sentence_start = true;
  std::size_t in_sentence = 0;
  const std::size_t sentence_length = 8 + random() % 14;
  while (text.size() < chars) {
    if (answer && sentence_start && random() % 25 == 0) {
      text += "\n\n```python\ndef " + topic[random() % topic.size()] + "(value):\n    return " +
              words.content(random) + "(value)\n```\n\n";
    }
    if (answer && sentence_start && random() % 12 == 0) text += "\n- ";
    std::string word = random() % 100 < 7 ? topic[random() % topic.size()] : words.draw(random);
    if (sentence_start && !word.empty()) word[0] = static_cast<char>(std::toupper(word[0]));
    text += word;
    sentence_start = false;
    if (++in_sentence >= sentence_length) {
      text += random() % 6 == 0 ? "? " : ". ";
      sentence_start = true;
      in_sentence = 0;
    } else {
      text += random() % 10 == 0 ? ", " : " ";
    }
  }
  return text;
}

inline std::string node_name(std::size_t index) {
  std::string name = std::to_string(index);
  name.insert(name.begin(), 'n');
  return name;
}

struct ExportShape {
  std::size_t conversations = 4000;
  std::size_t messages_each = 15;
  std::int64_t first_time = 1700000000;
};

// Writes one ChatGPT export file; answers the number of messages written.
inline std::size_t write_chatgpt_export(const std::filesystem::path& path, const Vocabulary& words,
                                        std::mt19937_64& random, const ExportShape& shape) {
  std::ofstream out(path, std::ios::binary);
  out << "[";
  std::size_t written = 0;
  for (std::size_t c = 0; c < shape.conversations; ++c) {
    std::vector<std::string> topic;
    for (int k = 0; k < 8; ++k) topic.push_back(words.content(random));
    const std::int64_t start = shape.first_time + static_cast<std::int64_t>(c) * 3600;
    nlohmann::json mapping = nlohmann::json::object();
    for (std::size_t m = 0; m < shape.messages_each; ++m) {
      const bool answer = m % 2 == 1;
      // Questions are short; answers run long, with a few very long ones.
      const double mean = answer ? 1500.0 : 220.0;
      const auto chars = static_cast<std::size_t>(
          std::clamp(std::exponential_distribution<double>(1.0 / mean)(random), 12.0, 16000.0));
      nlohmann::json node = {
          {"message",
           {{"author", {{"role", answer ? "assistant" : "user"}}},
            {"create_time", start + static_cast<std::int64_t>(m) * 30},
            {"content",
             {{"content_type", "text"},
              {"parts", {message_text(words, topic, random, chars, answer)}}}}}}};
      if (m > 0) node["parent"] = node_name(m - 1);
      mapping[node_name(m)] = std::move(node);
      ++written;
    }
    std::string title = topic[0] + " " + topic[1];
    title[0] = static_cast<char>(std::toupper(title[0]));
    const nlohmann::json conversation = {{"title", title},
                                         {"create_time", start},
                                         {"current_node", node_name(shape.messages_each - 1)},
                                         {"mapping", std::move(mapping)}};
    out << (c ? "," : "") << conversation.dump();
  }
  out << "]";
  return written;
}

// Typical search-box queries: 1-4 content words.
inline std::vector<std::string> typical_queries(const Vocabulary& words, std::mt19937_64& random,
                                                std::size_t count) {
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string query;
    const int terms = 1 + static_cast<int>(random() % 4);
    for (int t = 0; t < terms; ++t) query += (t ? " " : "") + words.content(random);
    queries.push_back(std::move(query));
  }
  return queries;
}

// Chat messages used as queries (what the Lab's turn retrieves with): about 50 words.
inline std::vector<std::string> chat_queries(const Vocabulary& words, std::mt19937_64& random,
                                             std::size_t count) {
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::string> topic;
    for (int k = 0; k < 4; ++k) topic.push_back(words.content(random));
    queries.push_back(message_text(words, topic, random, 300, false));
  }
  return queries;
}

}  // namespace bench_corpus
