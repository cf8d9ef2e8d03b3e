// preview::TicketRecorder: decoding what the printer received, and drawing its tickets.
#include "preview/TicketRecorder.h"

#include <stdexcept>

#include "escpos/Dialect.h"
#include "preview/Preview.h"

namespace preview {

namespace {

// The drivers' own bytes: their largest command is an image band or a code, far below this;
// anything longer (bytes a client had printed as hex) is skipped rather than kept.
escpos::Decoder::Limits limits() {
    escpos::Decoder::Limits l;
    l.maxCommand = 1024 * 1024;
    l.maxLine = 64 * 1024;
    return l;
}

} // namespace

TicketRecorder::TicketRecorder() = default;
TicketRecorder::~TicketRecorder() = default;

void TicketRecorder::driverChanged(std::string_view model) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPaper = paperFor(model);
    mDecoder.reset();
    mPreview.reset();
    mSkipping = false;
    if (!mPaper) {
        // No driver (yet): the next constructor's bytes are kept until its model is known.
        mPrelude.clear();
        mWaitingForModel = true;
        return;
    }
    try {
        mDecoder.emplace(escpos::dialect(mPaper->dialect).decoder());
        mDecoder->setLimits(limits());
        mPreview = std::make_unique<Preview>(*mPaper);
        mPreview->setMaxHeight(MaxTicketDots);
        mFailure.clear();
    } catch (const std::exception& e) {
        // No fonts: nothing is drawn, and whoever asks for a picture is told why.
        mDecoder.reset();
        mPreview.reset();
        mFailure = e.what();
    }
    std::vector<unsigned char> prelude;
    prelude.swap(mPrelude);
    mWaitingForModel = false;
    if (mPreview)
        feedLocked(prelude.data(), prelude.size());
}

void TicketRecorder::sent(const unsigned char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWaitingForModel) {
        if (mPrelude.size() + size <= PreludeLimit)
            mPrelude.insert(mPrelude.end(), data, data + size);
        return;
    }
    if (mPreview)
        feedLocked(data, size);
}

void TicketRecorder::feedLocked(const unsigned char* data, std::size_t size) {
    using Kind = escpos::Printed::Kind;
    for (const escpos::Printed& item : mDecoder->feed(data, size)) {
        if (mSkipping) {
            // The rest of an overlong ticket draws nothing; the paper's settings still apply.
            if (item.kind == Kind::Cut)
                mSkipping = false;
            else if (item.kind == Kind::Command || item.kind == Kind::Style)
                mPreview->add(item);
            continue;
        }
        try {
            if (mPreview->add(item))
                completedLocked(mPreview->takeTicket());
        } catch (const std::length_error& e) {
            mSkipping = true;
            if (mCollecting && mCollectFailure.empty())
                mCollectFailure = e.what();
        }
    }
}

void TicketRecorder::completedLocked(Bitmap ticket) {
    if (mCollecting) {
        if (mCollected.size() < MaxCollected)
            mCollected.push_back(ticket);
        else if (mCollectFailure.empty())
            mCollectFailure = "More than " + std::to_string(MaxCollected) + " tickets";
    }
    mLast = std::move(ticket);
}

std::vector<unsigned char> TicketRecorder::lastPng(bool turned) const {
    Bitmap last;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mLast.empty()) {
            if (!mFailure.empty())
                throw std::runtime_error("Tickets cannot be drawn: " + mFailure);
            throw std::runtime_error("No ticket was printed yet");
        }
        last = mLast;
    }
    return turned ? last.rotated180().png() : last.png();
}

void TicketRecorder::collect() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPreview)
        mPreview->finish();
    mSkipping = false;
    mCollecting = true;
    mCollected.clear();
    mCollectFailure.clear();
}

std::vector<Bitmap> TicketRecorder::collected() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCollecting = false;
    std::vector<Bitmap> tickets;
    tickets.swap(mCollected);
    if (!mFailure.empty())
        throw std::runtime_error("Tickets cannot be drawn: " + mFailure);
    if (!mCollectFailure.empty()) {
        if (mPreview)
            mPreview->finish();
        mSkipping = false;
        throw std::length_error(mCollectFailure);
    }
    if (mPreview && mPreview->pending())
        tickets.push_back(mPreview->finish());
    return tickets;
}

} // namespace preview
