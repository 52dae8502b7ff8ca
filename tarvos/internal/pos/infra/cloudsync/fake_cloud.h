// Test code: a loopback fake of the restaurant's cloud. A cpp-httplib server
// on 127.0.0.1 with a port of its own records every request and answers from
// a script, then with acknowledgements of what it received: an ack of the
// event for a single post, every item accepted for a batch, every edge event
// accepted for an exchange. A stalled answer waits until the fake goes.
// Header-only, so the black-box tests can serve corvane with it too.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvos::pos::infra::cloudsync::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string content_type;
  bool has_authorization = false;
  std::string authorization;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body{};  // empty with 200: the acknowledgement of what came
  bool stall = false;  // never answers
};

class FakeCloud {
 public:
  FakeCloud() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeCloud() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  void Script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), answers.begin(), answers.end());
  }
  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // True once at least n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }
  // The event ids the cloud acknowledged as accepted, in order.
  std::vector<std::string> AcceptedEventIDs() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    ScriptedAnswer answer;
    {
      std::unique_lock lock(mu_);
      requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                           req.has_header("Authorization"), req.get_header_value("Authorization")});
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
      cv_.notify_all();
      if (answer.stall) {
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return closing_; });
        return;
      }
    }
    if (answer.status == 200 && answer.body.empty()) answer.body = Acknowledge(req.path, req.body);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  }

  std::string Acknowledge(const std::string& path, const std::string& body) {
    using Json = nlohmann::json;
    Json request = Json::parse(body, nullptr, false);
    std::lock_guard lock(mu_);
    if (path.ends_with("/exchange")) {
      Json acks = Json::array();
      for (const auto& event : request.value("edge_events", Json::array())) {
        accepted_.push_back(event["payload"].value("event_id", ""));
        acks.push_back({{"client_item_id", event.value("client_item_id", "")},
                        {"status", "accepted"},
                        {"ack", {{"status", "accepted"}}}});
      }
      return Json{{"protocol_version", "sync_exchange.v1"}, {"status", "ok"}, {"edge_acks", acks}}.dump();
    }
    if (path.ends_with("/batch")) {
      Json items = Json::array();
      const Json rows = request.value("items", Json::array());
      for (size_t i = 0; i < rows.size(); ++i) {
        std::string event_id = rows[i].value("event_id", "");
        accepted_.push_back(event_id);
        items.push_back({{"index", i}, {"status", "accepted"}, {"ack", {{"status", "accepted"}, {"event_id", event_id}}}});
      }
      return Json{{"status", "ok"}, {"items", items}}.dump();
    }
    std::string event_id = request.is_object() ? request.value("event_id", "") : "";
    accepted_.push_back(event_id);
    return Json{{"status", "accepted"}, {"event_id", event_id}}.dump();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  std::deque<ScriptedAnswer> script_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::string> accepted_;
};

}  // namespace tarvos::pos::infra::cloudsync::testing
