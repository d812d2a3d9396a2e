// The import page: GET /import (the upload form), POST /import (the
// uploaded CSV, multipart/form-data in a body file: the dry run, and a
// confirmation that names the kept upload), POST /import/confirm (applies
// it). The file is read a record at a time (main/csv_import.h) and applied
// through store/import.h.
#pragma once

#include "common/request_context.h"
#include "http/decode.h"
#include "http/request.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "main/upload_store.h"

namespace app {

// The upload route's own body limit: a club's years of matches as CSV.
inline constexpr std::size_t kMaxImportBytes = 8 * 1024 * 1024;

struct ConfirmImport {
  std::string token;
  std::optional<std::string> skip_refused;  // present: apply the rest
  static constexpr auto fields() {
    return std::tuple{http::field("token", &ConfirmImport::token),
                      http::field("skip_refused", &ConfirmImport::skip_refused)};
  }
};

http::Response import_form(const LoginState& login);
// 400 with the form again when the body is no upload of a CSV file; 200
// with the dry run otherwise (also when lines were refused).
http::Response import_upload(const common::RequestContext& ctx, const AppState& state,
                             UploadStore& uploads, const http::Request& req,
                             const LoginState& login);
// 410 when the upload is no longer kept; 200 with what was done.
http::Response import_confirm(const common::RequestContext& ctx, const AppState& state,
                              UploadStore& uploads, const ConfirmImport& form,
                              const LoginState& login);

}  // namespace app
