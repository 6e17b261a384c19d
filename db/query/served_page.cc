/*
 * Compiles page text into a statement against a view of the catalogue and keeps both in one page
 * object, which can then be run with the request as its output.
 */
#include "db/query/served_page.h"

#include "db/query/catalog_schema.h"
#include "db/query/ttm_session.h"

namespace qzd {

namespace {

class served_page_t final : public http_page_t {
 public:
  served_page_t(Schema& schema, http_request_t& output) : view_(schema), output_(output) {}

  bool compile(std::string_view text, std::u16string& error) {
    ttm_session_t session(view_);
    session.set_text_utf8(text);
    statement_ = session.compile_page(nullptr);
    if (!statement_) error = session.error_text();
    return statement_ != nullptr;
  }

  void run() override {
    statement_->set_limits(output_.statement_steps(), output_.statement_bytes());
    statement_->vm().page_output = &output_;
    statement_->run(nullptr);
  }

 private:
  // The statement compiles against the view, which therefore outlives it.
  catalog_query_schema_t view_;
  // Declared after the view, so it is destroyed first. It stays null until compile succeeds, which
  // run relies on.
  std::unique_ptr<stmt_t> statement_;
  http_request_t& output_;
};

}  // namespace

std::unique_ptr<http_page_t> compile_served_page(Schema& schema, std::string_view text, http_request_t& output,
                                                 std::u16string& error) {
  // Allocated before compiling, because the statement refers to the view inside the page.
  auto page = std::make_unique<served_page_t>(schema, output);
  if (!page->compile(text, error)) return nullptr;
  return page;
}

}  // namespace qzd
