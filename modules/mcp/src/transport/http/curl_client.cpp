#include "transport/http/curl_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "transport/http/curl_redirect.h"
#include "transport/http/curl_transfer.h"

namespace vorel {
namespace {

// Longest single wait of the loop; libcurl shortens it to its own timers.
constexpr int kPollMs = 1000;

// How long a response stream may take to end by itself once the listener has
// its answer. A server that ends the stream right after the answer (most do)
// keeps the connection for the next request; one that holds it open is left.
constexpr std::chrono::milliseconds kAnswerGrace{50};

// One request with the redirects it follows: its current transfer, and where it
// stands. `request` is kept here because libcurl reads the body in place; its
// deadline bounds every transfer the job makes, redirects included.
struct Job {
  CurlRequest request;
  ResponseListener* listener = nullptr;  // only the main request is watched: null for a side one
  int redirects = 0;
  std::unique_ptr<CurlTransfer> transfer;
  std::optional<CurlOutcome> outcome;          // set when the job has ended
  std::optional<Clock::time_point> grace_end;  // set once the listener has its answer
};

CurlOutcome failed(std::string description) {
  CurlOutcome out;
  out.failure = CurlFailure{CurlFailureKind::Other, std::move(description)};
  return out;
}

// The error for a redirect we do not follow because it leaves the endpoint's
// origin. `target` is libcurl's resolution of the server's Location: never shown
// with its userinfo, which may be the endpoint's expanded credentials, and
// not at all when the endpoint's address came from the environment (a
// relative Location resolves to the expanded host).
std::string redirect_off_origin(const std::string& target, const CurlRequest& request) {
  const std::string shown = request.address_hidden ? "" : " to " + without_userinfo(target);
  return "redirect" + shown + " refused: it leaves " + request.shown_url +
         " (another scheme, host or port); register that endpoint instead if it is trusted";
}

// Runs the jobs of one request on the multi handle. Transfers are added and
// taken out between calls of curl_multi_perform only.
class Loop {
 public:
  Loop(const CurlApi& api, CURLSH* share, CURLM* multi) : api_(api), share_(share), multi_(multi) {}
  ~Loop() {
    for (auto& job : jobs_) detach(*job);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  [[nodiscard]] Result<Job*> start(CurlRequest request, ResponseListener* listener) {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->listener = listener;
    if (auto started = attach(*job, job->request.url); !started) return fail(started.error());
    jobs_.push_back(std::move(job));
    return jobs_.back().get();
  }

  // Runs the main request, and the requests its listener hands over, until
  // all have ended or the listener gives up.
  [[nodiscard]] Result<void> run(Job& main, ResponseListener& listener) {
    for (;;) {
      auto going = turn(listener);
      if (!going) return fail(going.error());
      if (!*going) return {};
      const int wait_ms = end_answered_stream(main);
      if (all_ended()) return {};
      api_.multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Runs only the requests the listener hands over, until all have ended
  // or the listener gives up.
  [[nodiscard]] Result<void> run_side_requests(ResponseListener& listener) {
    for (;;) {
      auto going = turn(listener);
      if (!going) return fail(going.error());
      if (!*going || all_ended()) return {};
      api_.multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
  }

  // What the main job came to, once run() is over.
  [[nodiscard]] CurlOutcome outcome_of(Job& main) {
    if (stop_all_ || !main.outcome) return failed("abandoned");
    return std::move(*main.outcome);
  }

 private:
  // One turn of the loop: libcurl moves every transfer on, the jobs it
  // finished end or follow their redirect, and the requests the listener
  // hands over start. False once the listener has given up: every transfer
  // is then stopped.
  [[nodiscard]] Result<bool> turn(ResponseListener& listener) {
    int running = 0;
    if (const CURLMcode code = api_.multi_perform(multi_, &running); code != CURLM_OK) {
      return fail(TransportError{"libcurl's transfer loop failed (code " +
                                 std::to_string(static_cast<int>(code)) + ")"});
    }
    if (auto done = collect(listener); !done) return fail(done.error());
    if (stop_all_ || listener.given_up()) {
      stop_all_ = true;
      return false;
    }
    for (auto& request : listener.take_side_requests()) {
      if (auto started = start(std::move(request), nullptr); !started) {
        return fail(started.error());
      }
    }
    return true;
  }

  [[nodiscard]] bool all_ended() const {
    return std::all_of(jobs_.begin(), jobs_.end(),
                       [](const auto& job) { return job->outcome.has_value(); });
  }

  [[nodiscard]] Result<void> attach(Job& job, const std::string& url) {
    // The same headers, body and deadline again.
    auto transfer = CurlTransfer::create(api_, share_, url, job.request, job.listener);
    if (!transfer) return fail(transfer.error());
    if (api_.multi_add_handle(multi_, (*transfer)->handle()) != CURLM_OK) {
      return fail(TransportError{"could not start a libcurl transfer"});
    }
    job.transfer = std::move(*transfer);
    return {};
  }

  // Ends the main request once its listener has had its answer and the grace
  // for the stream to end by itself is over; yields how long the loop may
  // wait next.
  int end_answered_stream(Job& main) {
    if (main.outcome || !main.transfer || !main.transfer->answered()) return kPollMs;
    const auto now = Clock::now();
    if (!main.grace_end) main.grace_end = std::min(now + kAnswerGrace, main.request.deadline);
    if (now < *main.grace_end) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*main.grace_end - now);
      return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, kPollMs));
    }
    main.outcome = main.transfer->outcome(CURLE_OK);  // a complete answer, read in time
    detach(main);
    return 0;
  }

  void detach(Job& job) {
    if (!job.transfer) return;
    api_.multi_remove_handle(multi_, job.transfer->handle());
    job.transfer.reset();
  }

  // Ends the jobs whose transfers libcurl reports done, or sends them on.
  // The listener hears of the side requests' ends (the main request's is
  // the caller's).
  [[nodiscard]] Result<void> collect(ResponseListener& listener) {
    int left = 0;
    while (CURLMsg* msg = api_.multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
        return job->transfer && job->transfer->handle() == msg->easy_handle;
      });
      if (it == jobs_.end()) continue;
      Job& job = **it;
      if (auto next = finish(job, msg->data.result); !next) return fail(next.error());
      const bool side = job.listener == nullptr;
      if (job.outcome && side && listener.on_side_done(*job.outcome) == Flow::Enough) {
        stop_all_ = true;
      }
    }
    return {};
  }

  [[nodiscard]] Result<void> finish(Job& job, CURLcode code) {
    // Once the listener has its answer, nothing that happens to the rest of
    // the stream (the server dropping it, the time limit) is a failure.
    if (job.transfer->answered()) code = CURLE_OK;
    const auto target = code == CURLE_OK ? job.transfer->redirect_target() : std::nullopt;
    if (!target) {
      job.outcome = job.transfer->outcome(code);
      detach(job);
      return {};
    }
    detach(job);
    if (!redirect_allowed(api_, job.request.url, *target)) {
      job.outcome = failed(redirect_off_origin(*target, job.request));
    } else if (job.redirects == kMaxRedirects) {
      job.outcome = failed("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    } else {
      ++job.redirects;
      return attach(job, *target);
    }
    return {};
  }

  const CurlApi& api_;
  CURLSH* share_;
  CURLM* multi_;
  std::vector<std::unique_ptr<Job>> jobs_;
  bool stop_all_ = false;  // the caller gave up: every transfer stops
};

}  // namespace

Result<CurlClient> CurlClient::create() {
  auto loaded = curl_api();
  if (!loaded) return fail(loaded.error());
  const CurlApi& api = **loaded;
  ShareHandle share(api.share_init(), ShareDeleter{&api});
  MultiHandle multi(api.multi_init(), MultiDeleter{&api});
  if (!share || !multi) return fail(TransportError{"could not create libcurl's shared handles"});
  for (const curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (const CURLSHcode code = api.share_setopt(share.get(), CURLSHOPT_SHARE, data);
        code != CURLSHE_OK) {
      return fail(TransportError{"could not share libcurl's caches (code " +
                                 std::to_string(static_cast<int>(code)) + ")"});
    }
  }
  return CurlClient(api, std::move(share), std::move(multi));
}

Result<CurlOutcome> CurlClient::run(const CurlRequest& request, ResponseListener& listener) {
  Loop loop(*api_, share_.get(), multi_.get());
  auto main = loop.start(request, &listener);
  if (!main) return fail(main.error());
  if (auto ran = loop.run(**main, listener); !ran) return fail(ran.error());
  return loop.outcome_of(**main);
}

Result<void> CurlClient::run_side_requests(ResponseListener& listener) {
  Loop loop(*api_, share_.get(), multi_.get());
  return loop.run_side_requests(listener);
}

}  // namespace vorel
