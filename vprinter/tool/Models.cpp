// The table of virtual printer models of the voltrin-vprinter tool.
#include "vprinter/tool/Models.h"

#include "vprinter/Tl60.h"

namespace vprinter::tool {

namespace {

// Adapts a virtual printer class with the usual knobs to RunningPrinter.
template <typename Printer> class Running : public RunningPrinter {
public:
    template <typename Options>
    Running(PtyPair& pty, Options options) : mPrinter(pty, std::move(options)) {}
    void setPaperOut(bool on) override { mPrinter.setPaperOut(on); }
    void setPaperNearEnd(bool on) override { mPrinter.setPaperNearEnd(on); }
    void setCoverOpen(bool on) override { mPrinter.setCoverOpen(on); }
    void setMute(bool on) override { mPrinter.setMute(on); }
    void clear() override { mPrinter.clear(); }
    void unplug() override { mPrinter.unplug(); }

private:
    Printer mPrinter;
};

// Starts a printer whose options have `trace` and `onPrinted` (as Tl60Options has).
template <typename Printer, typename Options>
std::unique_ptr<RunningPrinter> start(PtyPair& pty, const PrinterHooks& hooks) {
    Options options;
    options.trace = hooks.trace;
    options.onPrinted = hooks.onPrinted;
    return std::make_unique<Running<Printer>>(pty, std::move(options));
}

} // namespace

const std::vector<Model>& models() {
    static const std::vector<Model> table{
        {"tl60", &Tl60Paper, &start<Tl60, Tl60Options>},
    };
    return table;
}

const Model* findModel(const std::string& name) {
    for (const auto& model : models())
        if (name == model.name)
            return &model;
    return nullptr;
}

} // namespace vprinter::tool
