// The legacy conversions' regular expressions: compiled once per process on first use (UTF, Unicode properties),
// shared by all threads, each thread matching with its own match data.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvix::legacy {

struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::optional<std::string_view>> groups;  // group 1 first; none when it took no part
};

class Pattern {
public:
    explicit Pattern(std::string_view pattern);
    Pattern(const Pattern&) = delete;
    ~Pattern();
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
    std::vector<Match> find_all(std::string_view subject) const;
    // Each match, left to right without overlap, replaced by what `with` gives, or kept when it gives none.
    std::string replace(std::string_view subject, const std::function<std::optional<std::string>(const Match&)>& with) const;

private:
    void* code_;
};

bool ascii_equal_nocase(std::string_view a, std::string_view b);

}  // namespace tolvix::legacy
