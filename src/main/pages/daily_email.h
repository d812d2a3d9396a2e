// The daily summary as an HTML e-mail, whose charts are images drawn by the
// chart-image service from a description carried in their address.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "store/daily_report.h"

namespace app {

inline constexpr std::array<std::string_view, 5> kEmailPalette = {
    "rgb(0,53,148)", "rgb(255,184,28)", "rgb(220,53,69)", "rgb(40,167,69)", "rgb(111,66,193)"};

// The image address of one journey chart; empty without rows. `service` is
// the chart-image service's scheme and host.
std::string build_email_chart(const std::vector<store::JourneyRow>& rows,
                              const std::array<std::string_view, 5>& palette,
                              std::string_view title, std::string_view service);

// The description's space, '"', '#', '%', '&', '+' and control characters
// percent-encoded; every other byte as it is.
std::string encode_chart_description(std::string_view description);

// The whole e-mail document for `date`.
std::string render_daily_email(const std::string& date, const store::DailyReport& report,
                               std::string_view service);

}  // namespace app
