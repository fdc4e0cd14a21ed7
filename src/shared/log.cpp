/*
 * Keeps log lines that standard error has not taken yet and writes them without waiting. Log::say
 * stamps a line into LogBacklog::add and then flushes. flush offers next() to the writer and
 * reports what went out through taken(), which frees whole lines. Once the writer reports it will
 * never take more, the log closes and drops everything kept. Runs of dropped lines are counted and
 * replaced by one notice in their place. quoted, quotedPrefix and inWords format text for log
 * lines.
 */
#include "shared/log.h"

#include <algorithm>
#include <cstdio>

void LogBacklog::add(std::string_view stamp, std::string_view text) {
  // A line costs stamp, space, text and newline: an 8-byte stamp with 20 bytes of text costs 30.
  const std::size_t size = stamp.size() + 1 + text.size() + 1;
  // Once lines are dropped, they go on being dropped until half the room is
  // free again: one notice for a run of them, rather than one between every
  // two lines that squeeze in.
  if (bytes_ + size <= bound_ && (dropped_ == 0 || bytes_ <= bound_ / 2)) {
    if (dropped_ > 0) tellDropped();
    std::string line;
    line.reserve(size);
    line.append(stamp).append(1, ' ').append(text).append(1, '\n');
    lines_.push_back(std::move(line));
    bytes_ += size;
    return;
  }
  // The notice carries the first dropped line's stamp, so stamps stay in order.
  if (dropped_ == 0) droppedStamp_ = stamp;
  ++dropped_;
  // With nothing kept before it, the notice can go out at once.
  if (lines_.empty()) tellDropped();
}

std::string_view LogBacklog::next() const {
  if (lines_.empty()) return {};
  return std::string_view(lines_.front()).substr(sent_);
}

void LogBacklog::taken(std::size_t count) {
  while (count > 0 && !lines_.empty()) {
    // A write may end inside a line; sent_ keeps the place, so next() resumes there and no other
    // line interleaves.
    const std::size_t now = std::min(count, lines_.front().size() - sent_);
    sent_ += now;
    bytes_ -= now;
    count -= now;
    if (sent_ == lines_.front().size()) {
      lines_.pop_front();
      sent_ = 0;
    }
  }
  // A notice that was waiting for the queue to drain is queued once it is empty.
  if (lines_.empty() && dropped_ > 0) tellDropped();
}

void LogBacklog::clear() {
  lines_.clear();
  sent_ = 0;
  bytes_ = 0;
  dropped_ = 0;
}

void LogBacklog::tellDropped() {
  std::string notice = droppedStamp_ + " ... " + std::to_string(dropped_) +
                       (dropped_ == 1 ? " log line dropped\n" : " log lines dropped\n");
  // The notice counts toward bytes_ and is queued even past the bound.
  bytes_ += notice.size();
  lines_.push_back(std::move(notice));
  dropped_ = 0;
}

void Log::say(int level, std::string_view text) const {
  if (verbosity < level || closed_) return;
  backlog_.add(stamp_(), text);
  flush();
}

void Log::flush() const {
  while (!backlog_.empty()) {
    const std::optional<std::size_t> taken = write_(backlog_.next());
    if (!taken) {
      // Nothing will ever read them.
      closed_ = true;
      backlog_.clear();
      return;
    }
    // Zero taken means standard error is full for now; the rest waits for the next flush.
    if (*taken == 0) return;
    backlog_.taken(*taken);
  }
}

std::string quoted(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + '"';
}

std::string quotedPrefix(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return quoted(bytes);
  return quoted(bytes.substr(0, limit)) + "... (" + std::to_string(bytes.size() - limit) +
         " bytes more)";
}

std::string inWords(const std::vector<std::string>& items) {
  std::string words;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // No separator goes before the first item, " and " goes before the last, and ", " goes before
    // the rest.
    if (i > 0) words += i + 1 == items.size() ? " and " : ", ";
    words += items[i];
  }
  return words;
}
