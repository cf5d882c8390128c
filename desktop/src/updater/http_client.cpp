/*
 * Performs a GET as a chain of single-hop libcurl transfers, each with a fresh handle and a fresh
 * Transfer that the header and body callbacks share. Headers arrive before the body, so on_header
 * has stored the announced length by the time on_body hands it on with a chunk. After each hop
 * http_get either returns that response or takes the redirect target as its next URL, with
 * whatever time is left until one common deadline.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <boost/url/grammar/ci_string.hpp>
#include <memory>
#include <mutex>

namespace tessary::desktop {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// A shorter line gives a shorter piece, which the compare refuses.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
  return boost::urls::grammar::ci_is_equal(line.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool success(long status) { return status >= 200 && status <= 299; }

// State of one hop of the road.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;

  // Asks the handle, because on_body needs the code while the transfer still runs and
  // response.status is filled only afterwards.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new response (interim 1xx answers come first).
  if (iequals_prefix(line, "http/")) t.response.content_length.reset();
  if (iequals_prefix(line, "content-length:")) {
    // 15 is the length of "content-length:". From "Content-Length: 1024\r\n" this leaves "
    // 1024\r\n", which trim cuts to "1024"; a value that does not parse leaves the length empty.
    t.response.content_length = parse_content_length(trim(line.substr(15)));
  }
  // libcurl aborts the transfer when a callback reports a different count than it was given, so
  // ignored lines count as consumed too.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  // Bodies of redirects and failures are of no use to anyone.
  if (!success(t.status())) return chunk.size();
  if (t.request->on_chunk) {
    t.request->on_chunk(chunk, t.response.content_length);
  } else {
    t.response.body.append(chunk);
  }
  return chunk.size();
}

// libcurl's transfer-info hook: non-zero aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // Only one plus is dropped: "++5" fails at the digit test, and a lone "+" ends up empty.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = std::uint64_t(c - '0');
    // Tested before multiplying so that n cannot wrap: after 1844674407370955161 a digit 5 still
    // fits, giving exactly UINT64_MAX, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<HttpResponse> http_get(const HttpSettings& settings, const HttpRequest& request) {
  global_init();
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + request.limit;

  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  if (!settings.connect_to.empty()) connect_to.reset(curl_slist_append(nullptr, settings.connect_to.c_str()));
  // A null list means the append failed; going on would silently lose the Accept header or the
  // connection override.
  if (!headers || (!settings.connect_to.empty() && !connect_to)) return std::nullopt;

  std::string url = request.url;
  for (int visited = 1;; ++visited) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // libcurl takes a timeout of 0 as no timeout at all, so a spent deadline has to end here. Less
    // than one millisecond left is also cut to 0.
    if (left.count() <= 0) return std::nullopt;

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::nullopt;
    Transfer t{curl.get(), &request, {}};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Set on every hop, so a redirect to plain http fails as a transfer even if the policy lets it
    // through.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (settings.abandoned) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &settings.abandoned);
      // The progress hook is off by default; without this line abandoned would not be asked.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    t.response.status = t.status();

    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    // A redirect status without a usable target is handed back as it stands. An unset
    // allows_redirect below refuses every target.
    if (!redirect_status(t.response.status) || !target) return std::move(t.response);
    // The fourth redirect, or one to an address the policy refuses, is not followed: the
    // redirect itself is the answer, and it is not a success.
    if (visited > max_redirects || !settings.allows_redirect || !settings.allows_redirect(target)) {
      return std::move(t.response);
    }
    // The copy is needed because target belongs to the handle, which is destroyed at the end of
    // this pass.
    url = target;
  }
}

}  // namespace tessary::desktop
