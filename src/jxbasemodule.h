#ifndef JX_BASEMODULE_H
#define JX_BASEMODULE_H

#include <cstdint>

#include <jx/module.h>

#include "jxlinkedlist.h"
#include "jxmixer.h"
#include "jxobject.h"
#include "jxreport.h"

namespace jx {
namespace io {
class File;
}
namespace audio {

// The qualified name every failure line of the class starts from.
constexpr ReportScope kBaseModuleScope{"jx::audio::BaseModule"};

class MixerInputGroup;
class SoundOutput;

// Life cycle of a module.
enum ModuleState {
    MODULE_EMPTY = 0,     // constructed; nothing loaded
    MODULE_STOPPED = 1,   // loaded; group detached from the mixer
    MODULE_PAUSED = 2,    // started and held; group attached and paused
    MODULE_PLAYING = 3,   // group attached and playing
    MODULE_FINISHED = 4   // song ended without loop; group stopped but still attached
};

// What every module player shares: the life-cycle state, the mixer and the
// voice group it drives from a tick callback, the defaults, loop and tempo.
class BaseModule : public Object, public Module, public LinkedObject {
public:
    explicit BaseModule(Core* core) : Object(core) {}
    ~BaseModule() override;

    // Reads the whole song; only in MODULE_EMPTY. The stream is not kept.
    virtual int Init(io::File* file, Mixer* mixer) = 0;
    virtual int GetNumChannels() = 0;
    virtual int GetOrderPosition() = 0;
    virtual int GetNumOrders() = 0;
    virtual int GetCurrentPattern() = 0;
    virtual int GetNumRows() = 0;
    virtual int GetRow() = 0;
    virtual int GetSpeed() = 0;
    // One tick of the song; output frames until the next tick, 0 to stop.
    virtual int OnTick() = 0;
    // Plays from the start of the song; in MODULE_STOPPED or MODULE_FINISHED.
    virtual int Start(bool loop, uint8_t volume) = 0;

    // What a module is, as the song API reports it; each format answers for
    // its own. Names are NUL-terminated and live as long as the module; an
    // index outside 0..count-1 gives null.
    virtual int GetFormat() const { return 0; }  // ModuleFormat; 0 for none
    virtual const char* GetTitle() const { return ""; }
    virtual int GetNumPatterns() const { return 0; }
    virtual int GetNumInstruments() const { return 0; }
    virtual int GetNumSamples() const { return 0; }
    virtual const char* GetInstrumentName(int) const { return nullptr; }
    virtual const char* GetSampleName(int) const { return nullptr; }
    // Channels that carry a note or an effect anywhere in the song: 1 + the
    // last channel with a cell that names anything, so that a host that mixes
    // that many channels plays the whole song.
    virtual int CountUsedChannels() const { return 0; }
    // The next row played is `row` of order `order`, as a position jump with
    // a pattern break would make it, from the next tick on; the caller has
    // checked both ranges (CountOrders, GetOrderRows). The song forgets what
    // it has played, so that a seek back does not end it.
    virtual int Seek(int, int) { return ERR_NOT_AVAILABLE; }

    // A muted pattern channel's voices are mixed silent; the song goes on.
    // Formats consult IsChannelMuted where they hand a voice its volume.
    void SetChannelMuted(int channel, bool muted);
    bool IsChannelMuted(int channel) const
    {
        return channel >= 0 && channel < 64 && ((mutedChannels >> channel) & 1) != 0;
    }
    // How often the song has wrapped to its restart since Start.
    unsigned GetLoopCount() const { return loopCount; }

    // Host-side: under the lock of the player that loaded the module, if any.
    int SetDefaults(int volume, int priority) override;
    int GetDefaults(int* volume, int* priority) override;

    // What the module holds, from the per-format answers above; these read
    // only what Init and MeasureSong wrote, so they take no lock.
    Error GetFormat(int* format) override;
    Error GetTitle(const char** title) override;
    Error GetNumChannelsUsed(int* count) override;
    Error GetNumOrders(int* count) override;
    Error GetNumPatterns(int* count) override;
    Error GetNumInstruments(int* count) override;
    Error GetNumSamples(int* count) override;
    Error GetInstrumentName(int index, const char** name) override;
    Error GetSampleName(int index, const char** name) override;
    Error GetLength(int* milliseconds) override;

    // Plays the song once from its start, ticks only, on a mixer and a group
    // of voices of its own that report to a Core without a logger: what the
    // module plays later, and the log, stay as if it had never run. Records
    // the length and when each row begins. Only in MODULE_STOPPED. For that,
    // a format's Start takes its voices from `group` and its rate from
    // `mixer`, and anything else a run changes that Start does not set anew
    // is kept by SaveForMeasure and RestoreAfterMeasure.
    int MeasureSong();
    bool IsMeasured() const { return measured; }
    // Output frames at the mixer's rate from the song's start to the first
    // time order:row begins; -1 when the song never plays it.
    long FindRowTime(int order, int row) const;
    // The row playing `frames` into the song: false past its measured end.
    bool FindRowAt(long frames, int* order, int* row, long* rowStart) const;
    long GetMeasuredFrames() const { return songFrames; }
    bool IsEndless() const { return endless; }

    // Rows of the pattern an order entry plays (for checking a seek).
    virtual int GetOrderRows(int) const { return 64; }
    // The pattern an order entry plays; by default the current one.
    virtual int GetOrderPattern(int) { return GetCurrentPattern(); }
    // The entries of the order list that the song can play, as hosts count
    // them (GetNumOrders answers what the engine's own rules say).
    virtual int CountOrders() { return GetNumOrders(); }

    // The song as the player plays it under a handle; under the player lock.
    // BeginPlay follows each Start made for a handle.
    void BeginPlay(uint32_t playHandle);
    void SetEventMask(unsigned mask) { eventMask = mask; }
    // Output frames of song time put out: a pause holds it, a seek sets it.
    long GetPlayedFrames() const;
    // The last row the song played under its handle; -1 before its first.
    int GetLastOrder() const { return lastOrder; }
    int GetLastRow() const { return lastRow; }
    // The song time the next tick starts at.
    void SetNextTickTime(long frames) { playedFrames = frames - currentTickFrames; }

    int Stop();
    int Pause();
    int Resume();

    int GetState() const { return state; }
    bool IsFinished() const { return state == MODULE_FINISHED; }
    MixerInputGroup* GetGroup() const { return group; }
    Mixer* GetMixer() const { return mixer; }
    int GetTempo() const { return tempo; }
    bool IsLooping() const { return loop; }
    // The player that loaded the module; its worker renders the group.
    void SetPlayer(SoundOutput* owner) { player = owner; }

    // Registered with the group; userData is the module.
    static int TickCallback(void* module);

protected:
    // Called by MeasureSong around its run: a format saves and restores here
    // what its Start does not set anew (the song's own data that effects
    // rewrite). Nothing by default.
    virtual void SaveForMeasure() {}
    virtual void RestoreAfterMeasure() {}

    // Output frames of one tick at the mixer's rate and the current tempo.
    int TickFrames() const;
    // The end of a Start: the group plays at the volume, its first tick at
    // once; a finished song's group is still attached and stays so.
    void PlayGroup(uint8_t volume);
    // The song has ended: its voices stop and are free for the next Start,
    // and the group stays attached, stopped, until Stop or that Start.
    void FinishGroup();
    int ApplyDefaults(int volume, int priority);
    // The sequencer calls this each time a looping song wraps to its restart:
    // wherever the same song without loop would end (past its last order, or
    // back to a row it has played), after which it forgets what it played.
    void NotifyLooped() { loopCount++; }
    // The sequencer calls this for each row it starts, so that a row played
    // again in place (a pattern loop of one row) is a new row too; for a
    // format that does not, a new row is a change of position.
    void NotifyRow()
    {
        rowsStarted++;
        countsRows = true;
    }
    // Render options of the mixer that plays the module (AudioPlayer's
    // RenderOption): exact pitch hands voices fractional frequencies, tracker
    // rules switch a format's playing rules to those of its trackers.
    // Inline: the engines ask on every voice and tick.
    bool ExactPitch() const
    {
        return mixer != nullptr && (mixer->GetRenderOptions() & AudioPlayer::RENDER_EXACT_PITCH) != 0;
    }
    bool TrackerRules() const
    {
        return mixer != nullptr && (mixer->GetRenderOptions() & AudioPlayer::RENDER_TRACKER_RULES) != 0;
    }

    bool loop = false;                  // past the last order: true = order 0, false = finish
    int state = MODULE_EMPTY;           // ModuleState
    int tempo = 125;                    // beats per minute; a tick lasts 2.5 / tempo s
    Mixer* mixer = nullptr;             // given to Init; not owned
    MixerInputGroup* group = nullptr;   // the module's voices; owned
    uint8_t priority = 192;             // default slot priority
    uint8_t volume = 255;               // default volume 0..255
    SoundOutput* player = nullptr;      // the loading player; null when driven without one
    uint64_t mutedChannels = 0;         // bit c: pattern channel c plays silent
    unsigned loopCount = 0;             // wraps to the restart since Start

private:
    // One tick of the song with what the player learns of it: the song time
    // and the events.
    int RunTick();

    uint32_t handle = 0;                // the handle it plays under; 0 = none
    unsigned eventMask = 0;             // AudioPlayer::EventMask bits
    long playedFrames = 0;              // song time at the start of the current tick
    int currentTickFrames = 0;          // length of the current tick
    unsigned rowsStarted = 0;           // rows the sequencer has started (NotifyRow)
    bool countsRows = false;            // the sequencer calls NotifyRow
    unsigned lastRowsStarted = 0;       // rowsStarted at the last row event
    int lastOrder = -1;                 // order of the last row played under the handle
    int lastRow = -1;                   // and that row

    // When a row begins in the song played once from its start.
    struct RowTime {
        int16_t order;
        int16_t row;
        uint32_t frame;  // output frames from the song's start
    };
    int RunMeasure();
    bool AppendRowTime(int order, int row, long frame);

    bool measured = false;              // MeasureSong ran to its end
    bool endless = false;               // the song had not ended after LENGTH_LIMIT_MS
    long songFrames = 0;                // length in output frames; the limit when endless
    RowTime* rowTimes = nullptr;        // rows in the order they play; owned
    int numRowTimes = 0;                // entries of rowTimes in use
    int rowTimesCapacity = 0;           // entries rowTimes has room for
};

}  // namespace audio
}  // namespace jx

#endif
