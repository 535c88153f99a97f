#include "cli/feed_writer.h"

namespace cli {
namespace {

constexpr int kPollMs = 100;  // how soon the writer notices Close

}  // namespace

TFeedWriter::TFeedWriter(std::FILE* out, size_t limitBytes, TLostLine lost)
    : output_(out), limit_(limitBytes), lostLine_(std::move(lost)), thread_([this] { Run(); }) {}

TFeedWriter::~TFeedWriter() {
  if (thread_.joinable()) Close(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

bool TFeedWriter::Fits(size_t size) const { return queue_.empty() || bytes_ + size <= limit_; }

void TFeedWriter::QueueLost() {
  if (lost_ == 0 || gone_) return;
  std::string line = lostLine_(lost_, seq_ + 1);
  if (!Fits(line.size())) return;
  ++seq_;
  lost_ = 0;
  bytes_ += line.size();
  queue_.push_back(std::move(line));
}

void TFeedWriter::Push(const std::function<std::string(uint64_t seq)>& make) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    QueueLost();
    std::string line = make(++seq_);
    if (gone_ || lost_ > 0 || !Fits(line.size())) {
      ++lost_;  // after a drop nothing goes ahead of the line that reports it
      return;
    }
    bytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void TFeedWriter::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, everything written
    const auto now = std::chrono::steady_clock::now();
    if (closing_ && (now - lastWrite_ > idle_ || now > closeBy_)) return;
    // Only this thread takes lines off the queue: the front stays while unlocked.
    const std::string& front = queue_.front();
    const size_t offset = offset_;
    hold.unlock();
    const long n = output_.WriteSome(front.data() + offset, front.size() - offset, kPollMs);
    hold.lock();
    if (n < 0) {
      // Nobody will read again: what is queued and what comes is lost.
      gone_ = true;
      lost_ += queue_.size();
      queue_.clear();
      bytes_ = offset_ = 0;
      continue;
    }
    if (n == 0) continue;
    lastWrite_ = std::chrono::steady_clock::now();
    offset_ += static_cast<size_t>(n);
    if (offset_ < front.size()) continue;
    bytes_ -= front.size();
    offset_ = 0;
    queue_.pop_front();
    QueueLost();
  }
}

uint64_t TFeedWriter::Close(std::chrono::milliseconds idle, std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    QueueLost();
    closing_ = true;
    idle_ = idle;
    lastWrite_ = std::chrono::steady_clock::now();
    closeBy_ = lastWrite_ + limit;
  }
  wake_.notify_one();
  thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  return lost_ + queue_.size();
}

}  // namespace cli
