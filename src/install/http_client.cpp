#include "install/http_client.hpp"

#include "device/adb_client.hpp"
#include "foundation/text.hpp"
#include "install/install_ctl.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace download {

namespace {

using Clock = std::chrono::steady_clock;

HttpSettings production_settings() {
    return HttpSettings{};
}

std::expected<void, std::string> global_init() {
    // curl_global_init is not thread-safe; a function-local static runs it exactly once.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return {};
}

std::string os_error(int err) {
    return std::string(std::strerror(err));
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The scheme of `location` resolved against `base`, lower case; empty when it cannot be parsed.
std::string resolved_scheme(const char* base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string scheme;
    if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
            scheme = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(u);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

TransportError classify(CURLcode code, bool body_started, const char* detail) {
    std::string text = detail && *detail ? std::string(detail) : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = redact_credentials(text);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {TransportError::Kind::Timeout, std::move(text)};
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_PROXY:
            return {TransportError::Kind::Connect, std::move(text)};
        default:
            break;
    }
    if (body_started) return {TransportError::Kind::Body, std::move(text)};
    return {TransportError::Kind::Other, std::move(text)};
}

// An open file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes the descriptor; the error of close(2), 0 on success.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace

runtime::Seam<HttpSettings>& http_settings() {
    static runtime::Seam<HttpSettings> seam(&production_settings);
    return seam;
}

struct HttpClient::Impl {
    HttpSettings settings;
    CURLM* multi = nullptr;
    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpSettings& HttpClient::settings() const {
    return impl_->settings;
}

std::expected<HttpClient, std::string> http_client() {
    auto init = global_init();
    if (!init) return std::unexpected(fmt::format("初始化网络客户端失败：{}", init.error()));
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->settings = *http_settings().get();
    impl->multi = curl_multi_init();
    if (!impl->multi) return std::unexpected(std::string("初始化网络客户端失败：curl_multi_init"));
    return HttpClient(std::move(impl));
}

std::string describe_error(const TransportError& error) {
    switch (error.kind) {
        case TransportError::Kind::Timeout:
            return "请求超时";
        case TransportError::Kind::Connect:
            return "无法建立连接";
        case TransportError::Kind::Body:
            return "响应内容读取失败";
        case TransportError::Kind::Other:
            break;
    }
    return fmt::format("网络错误：{}", error.text);
}

std::string describe_status(long status) {
    const char* note = "";
    if (status == 403 || status == 429)
        note = "（可能被限流）";
    else if (status == 404)
        note = "（资产不存在）";
    return fmt::format("HTTP {}{}", status, note);
}

AttemptFailure send_failure(const TransportError& error) {
    const bool sticky =
        error.kind == TransportError::Kind::Timeout || error.kind == TransportError::Kind::Connect;
    return {describe_error(error), sticky};
}

AttemptFailure body_failure(const TransportError& error) {
    return {describe_error(error), false};
}

namespace {

// One GET on the client's multi handle, driven on the calling thread.
struct Transfer {
    Transfer(HttpClient::Impl& c, InstallCtl* handle) : client(c), ctl(handle) {}

    HttpClient::Impl& client;
    InstallCtl* ctl = nullptr;  // the handle the operation was given, besides the thread's races

    // Called once when the final response is a success; a failure aborts the transfer.
    std::function<std::optional<AttemptFailure>()> on_response;
    // Called with every body chunk; a failure aborts the transfer.
    std::function<std::optional<AttemptFailure>(std::string_view)> on_chunk;

    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string block_location;  // Location of the header block being read
    bool final_response = false;
    long status = 0;
    std::optional<std::uint64_t> length;
    std::optional<AttemptError> stopped;    // a skip or cancel ended the transfer
    std::optional<AttemptFailure> refused;  // a failure decided here (status, redirect, file)
    Clock::time_point last_activity = Clock::now();

    std::optional<AttemptError> check_requests() {
        if (ctl)
            if (auto stop = check_request(*ctl, RaceMode::SkipOrCancel)) return stop;
        return race::check_all();
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.block_location.clear();
        return n;
    }
    if (iequals_prefix(line, "location:")) {
        t.block_location = text::trimmed(line.substr(9));
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;

    // The end of a header block: an interim answer, a redirect curl follows, or the response.
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;
    if (is_redirect_status(code) && !t.block_location.empty()) {
        const char* current = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
        if (current && iequals_prefix(current, "https://") &&
            resolved_scheme(current, t.block_location) != "https") {
            t.refused = AttemptFailure{"网络错误：拒绝从 https 地址重定向到非 https 地址", false};
            return 0;
        }
        return n;
    }
    t.final_response = true;
    t.status = code;
    if (code < 200 || code > 299) {
        t.refused = AttemptFailure{describe_status(code), false};
        return 0;
    }
    curl_off_t len = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
        t.length = static_cast<std::uint64_t>(len);
    if (t.on_response) {
        if (auto failed = t.on_response()) {
            t.refused = std::move(failed);
            return 0;
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();
    // A request is looked at before every chunk is taken in.
    if (auto stop = t.check_requests()) {
        t.stopped = stop;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t.final_response) return n;  // not the response's body
    if (t.on_chunk) {
        if (auto failed = t.on_chunk(std::string_view(data, n))) {
            t.refused = std::move(failed);
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return n;
}

int on_prereq(void* user, char*, char*, int, int) {
    // The connection is ready and the request goes out: the wait for the answer starts now.
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

curl_socket_t on_open_socket(void*, curlsocktype purpose, struct curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    // The same connect guard as every other outgoing connection of the program.
    if (device::check_connect(&address->addr, address->addrlen)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::optional<AttemptError> run(Transfer& t, const std::string& url) {
    const auto& s = t.client.settings;
    // A pending request ends the attempt before anything is sent.
    if (auto stop = t.check_requests()) return stop;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return AttemptError::failed({"网络错误：curl_easy_init", false});
    t.easy = easy.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Panelwright");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
    // From an https address every hop must stay https; the header check below also covers a
    // chain that starts on http and passes through https.
    const bool https = url.size() >= 8 && iequals_prefix(url, "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timing.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timing.total.count()));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    if (s.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, s.ca_file->c_str());

    // Every handle that may steer this transfer wakes its wait.
    CURLM* multi = t.client.multi;
    std::vector<InstallCtl::Subscription> wakers;
    auto wake = [multi] { curl_multi_wakeup(multi); };
    if (t.ctl) wakers.push_back(t.ctl->subscribe(wake));
    for (auto* f = race::current(); f; f = f->outer) wakers.push_back(f->ctl->subscribe(wake));

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        return AttemptError::failed({"网络错误：curl_multi_add_handle", false});
    struct Remove {
        CURLM* m;
        CURL* e;
        ~Remove() { curl_multi_remove_handle(m, e); }
    } remove{multi, e};

    t.last_activity = Clock::now();
    std::optional<CURLcode> done;
    bool read_timed_out = false;
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            return AttemptError::failed(
                {fmt::format("网络错误：{}", curl_multi_strerror(mc)), false});
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) done = msg->data.result;
        if (done || t.stopped) break;

        const auto idle = Clock::now() - t.last_activity;
        if (idle >= s.timing.read) {
            read_timed_out = true;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.timing.read - idle);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(1, left.count())),
                        nullptr);
        if (auto stop = t.check_requests()) {
            t.stopped = stop;
            break;
        }
    }

    if (t.stopped) return t.stopped;
    if (t.refused) return AttemptError::failed(*t.refused);
    if (read_timed_out) {
        const TransportError timeout{TransportError::Kind::Timeout, "read time-out"};
        return AttemptError::failed(t.final_response ? body_failure(timeout)
                                                     : send_failure(timeout));
    }
    if (*done != CURLE_OK) {
        const auto error = classify(*done, t.final_response, t.errbuf);
        return AttemptError::failed(t.final_response ? body_failure(error) : send_failure(error));
    }
    if (!t.final_response)  // nothing but interim answers: no response to judge
        return AttemptError::failed({"网络错误：没有收到响应", false});
    return std::nullopt;
}

}  // namespace

std::expected<std::string, AttemptFailure> fetch_text(HttpClient& client, const std::string& url) {
    std::string body;
    Transfer t(client.impl(), nullptr);
    const std::size_t limit = t.client.settings.text_limit;
    t.on_chunk = [&](std::string_view chunk) -> std::optional<AttemptFailure> {
        if (body.size() + chunk.size() > limit)
            return body_failure({TransportError::Kind::Body, "body over the text limit"});
        body.append(chunk);
        return std::nullopt;
    };
    if (auto error = run(t, url)) {
        // A skip or cancel is the race's outcome; this text only ends the work.
        if (!error->is_failed()) return std::unexpected(AttemptFailure{"已中止", false});
        return std::unexpected(std::move(error->failure));
    }
    return text::utf8_lossy(body);
}

std::expected<std::uint64_t, AttemptError> download_to_file(HttpClient& client,
                                                            const std::string& url,
                                                            const std::filesystem::path& path,
                                                            InstallCtl* ctl,
                                                            const ProgressStep& progress) {
    Fd file;
    std::uint64_t written = 0;
    Transfer t(client.impl(), ctl);
    t.on_response = [&]() -> std::optional<AttemptFailure> {
        // A file of our own: whatever stands at the path (an earlier attempt's file, or a link
        // planted there) is removed, never followed, and the new file is created exclusively.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return AttemptFailure{fmt::format("创建临时文件失败：{}", os_error(errno)), false};
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return AttemptFailure{fmt::format("创建临时文件失败：{}", os_error(errno)), false};
        file.adopt(fd);
        return std::nullopt;
    };
    t.on_chunk = [&](std::string_view chunk) -> std::optional<AttemptFailure> {
        while (!chunk.empty()) {
            const ssize_t n = ::write(file.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return AttemptFailure{fmt::format("写入临时文件失败：{}", os_error(errno)), false};
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
            written += static_cast<std::uint64_t>(n);
        }
        if (progress) progress(written, t.length);
        return std::nullopt;
    };
    if (auto error = run(t, url)) return std::unexpected(std::move(*error));
    if (::fsync(file.get()) != 0)
        return std::unexpected(
            AttemptError::failed({fmt::format("写入临时文件失败：{}", os_error(errno)), false}));
    if (const int err = file.close(); err != 0)
        return std::unexpected(
            AttemptError::failed({fmt::format("写入临时文件失败：{}", os_error(err)), false}));
    return written;
}

}  // namespace download
