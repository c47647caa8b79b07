#pragma once
// Failures of work that repeats (a recorder that fails at every attempt, a contact's transfers
// that all fail alike) are told once: a failure of the kind told last is not told again until
// the work has succeeded, and one that comes while a failure's message is still open waits
// until that message is closed (only the newest waits). The caller shows the messages; these
// are only the rules, shared by every window that tells such failures.

#include <optional>
#include <string>
#include <utility>

namespace mirvale {

class FailureNotices {
public:
    struct Notice {
        std::string kind;  // what makes two failures the same
        std::string text;  // what the user is told
    };

    // A failure happened: the notice to show now, if any. The caller calls closed() once the
    // message it shows is closed.
    std::optional<Notice> failed(Notice notice)
    {
        if (open_) {
            waiting_ = std::move(notice);
            return std::nullopt;
        }
        if (notice.kind == told_)
            return std::nullopt;
        told_ = notice.kind;
        open_ = true;
        return notice;
    }
    // The message shown last was closed: the notice that waited for it, if it is to be told.
    std::optional<Notice> closed()
    {
        open_ = false;
        if (!waiting_)
            return std::nullopt;
        Notice next = std::move(*waiting_);
        waiting_.reset();
        return failed(std::move(next));
    }
    // The work succeeded: the next failure is news again.
    void succeeded() { told_.clear(); }

private:
    std::string told_;
    std::optional<Notice> waiting_;
    bool open_ = false;
};

}  // namespace mirvale
