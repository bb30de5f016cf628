#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Times the consecutive parts of a piece of work: each lap ends the part
// named and records its milliseconds, under the given prefix.
class StepLaps {
public:
    using Steps = std::vector<std::pair<std::string, double>>;

    explicit StepLaps(Steps& into, std::string prefix = {})
        : m_into(into)
        , m_prefix(std::move(prefix))
    {
    }

    void lap(std::string_view part)
    {
        const auto now = std::chrono::steady_clock::now();
        m_into.emplace_back(m_prefix + std::string(part), std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }

private:
    Steps& m_into;
    std::string m_prefix;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};
