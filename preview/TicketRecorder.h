// preview::TicketRecorder: pictures of the tickets a printer manager's drivers really send.
//
// Hears every byte the manager's drivers write while printing (a Metrics::SentBytesSink) and
// decodes it with the model's dialect, as the printer itself would, into a Preview of the
// model's paper: at each cut the ticket drawn so far is complete. It keeps the last complete
// ticket, and while collecting (collect()) every ticket since. Everything is in memory and
// bounded: a ticket is at most MaxTicketDots long (a longer one is dropped, and told by
// collected()), and at most MaxCollected tickets are collected.
//
// Until a driver of a model with a known paper is installed, bytes are kept (at most
// PreludeLimit) and decoded once it is: a driver's constructor writes its set-up (margins, code
// table) before the manager knows which model it built.
//
// Threads: sent() and driverChanged() run on the manager's threads under its driver lock; the
// other calls on any thread. One lock, mMutex, the innermost of all (lock order: the manager's
// driver lock, then mMutex).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/Decoder.h"
#include "metrics/SentBytes.h"
#include "preview/Bitmap.h"
#include "preview/PaperModel.h"

namespace preview {

class Preview;

class TicketRecorder : public zelvo::PrinterManager::Metrics::SentBytesSink {
public:
    // Bytes kept while no model is known.
    static constexpr std::size_t PreludeLimit = 64 * 1024;
    // Tickets one collection keeps; later ones are dropped (and told).
    static constexpr std::size_t MaxCollected = 32;

    TicketRecorder();
    ~TicketRecorder() override;
    TicketRecorder(const TicketRecorder&) = delete;
    TicketRecorder& operator=(const TicketRecorder&) = delete;

    void sent(const unsigned char* data, std::size_t size) override;
    void driverChanged(std::string_view model) override;

    // The last complete ticket as a PNG, turned by 180 degrees when `turned`. Throws
    // std::runtime_error "No ticket was printed yet" when there is none, or why tickets cannot
    // be drawn (no fonts).
    std::vector<unsigned char> lastPng(bool turned = false) const;

    // Starts a collection: what is being printed now is dropped, and every ticket from here on
    // is kept until collected().
    void collect();
    // Ends the collection: its complete tickets and then what was printed after the last cut
    // (if anything), in order. Throws std::length_error (TicketTooLong) when one of them passed
    // the length limit, std::length_error when there were more than MaxCollected, and
    // std::runtime_error when tickets cannot be drawn.
    std::vector<Bitmap> collected();

private:
    void feedLocked(const unsigned char* data, std::size_t size);
    void completedLocked(Bitmap ticket);

    mutable std::mutex mMutex;
    const PaperModel* mPaper = nullptr;  // the installed driver's paper; null: none known
    bool mWaitingForModel = true;        // bytes go to mPrelude until a model is known
    std::vector<unsigned char> mPrelude; // bytes written before a model was known
    std::optional<escpos::Decoder> mDecoder;
    std::unique_ptr<Preview> mPreview;
    bool mSkipping = false; // the ticket being printed passed the limit: dropped until its cut
    std::string mFailure;   // why no picture can be drawn (fonts), empty when it can
    Bitmap mLast;
    // The collection: on while collecting; its tickets; what went wrong in it.
    bool mCollecting = false;
    std::vector<Bitmap> mCollected;
    std::string mCollectFailure;
};

} // namespace preview
