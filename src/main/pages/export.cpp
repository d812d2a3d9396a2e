/*
 * Serves a page that links to each entry of kExportFiles, and the CSV download behind such a link.
 * Both take the file names from that table, so the link and the saved file agree. A download is
 * written in full to a temporary file before its response is built, so a failure on the way can
 * still be answered with a 500.
 */
#include "main/pages/export.h"

#include <string>

#include "http/body_file.h"

namespace app {

namespace {

const Template kContent(R"html(
        <h1>📤 Export</h1>{{nav}}
        <p>Everything stored, as CSV files (UTF-8, comma-separated, a header row) for a spreadsheet or another program. Text that a spreadsheet would run as a formula starts with <code>'</code>.</p>
        <ul class="export-files">{{files}}
        </ul>
        <p><a href="/import" style="text-decoration: underline;">Import players or matches from CSV</a></p>)html");

const Template kFile(R"html(
            <li><a href="/export/{{name}}" download style="text-decoration: underline;">{{name}}</a>: {{description}}</li>)html");

}  // namespace

http::Response export_page(const LoginState& login) {
  std::string files;
  for (const auto& info : kExportFiles) {
    kFile.render_to(files, {{"name", info.name}, {"description", info.description}});
  }
  auto res = http::html(render_page({
      .title = "Export - Rallyboard",
      .container_style = "max-width: 800px;",
      .content = Html{kContent.render({{"nav", nav_bar(login)}, {"files", Html{files}}})},
  }));
  res.headers.add("Cache-Control", "no-store");
  return res;
}

http::Response export_file(const common::RequestContext& ctx, const AppState& state,
                           ExportFile file) {
  // Stays empty for a file that has no entry in the table.
  std::string_view name;
  for (const auto& info : kExportFiles) {
    if (info.file == file) name = info.name;
  }
  auto body = http::BodyFile::create();
  if (!body) return http::text(500, "Cannot make a temporary file: " + body.error());
  auto out = (*body)->open("w");
  if (!out) return http::text(500, "Cannot write the temporary file");
  auto written = write_export(ctx, *state.pool, file, out.get());
  if (!written) return http::text(500, written.error());
  // Gives up the writing handle first, so that no output is still buffered when the response's
  // file is read.
  out.reset();
  http::Response res{200, "text/csv; charset=utf-8", "", {}};
  res.headers.add("Content-Disposition", "attachment; filename=\"" + std::string(name) + "\"");
  res.headers.add("Cache-Control", "no-store");
  res.cacheable = false;
  // Hands the temporary file over to the response, which has to outlive this function.
  res.file = std::move(*body);
  return res;
}

}  // namespace app
