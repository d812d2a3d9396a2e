// The console line of a recipient who did not get the message, shared by
// the SMTP sender and by the pages that refuse a batch before it starts.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// Writes "Failed to send to {email}: {error}" and a line break to standard
// error in one write, so that lines of concurrent batches do not mix.
void report_failure(std::string_view email, std::string_view error);

// The recipient's e-mail address as it goes into the failure line: control
// characters written as \xNN, so that a stored address cannot forge lines.
std::string printable(std::string_view text);

}  // namespace mail
