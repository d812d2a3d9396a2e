// The export page (GET /export: the four CSV files, each a link) and the
// files themselves (GET /export/{name}).
#pragma once

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/csv_export.h"
#include "main/shell.h"

namespace app {

http::Response export_page(const LoginState& login);

// The file, written on the calling thread into an anonymous temporary file
// that the server then sends: the answer is never held in memory. 500 with
// the reason when a statement or the temporary file fails. Never kept
// (it carries e-mail addresses): Cache-Control: no-store.
http::Response export_file(const common::RequestContext& ctx, const AppState& state,
                           ExportFile file);

}  // namespace app
