#include "engine/pelraw/run.h"

#include <utime.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/base/fatal.h"
#include "engine/base/thread_pool.h"
#include "engine/pelraw/entry_state.h"
#include "engine/pelraw/image_variants.h"
#include "engine/pelraw/inputs.h"
#include "engine/pelraw/options.h"
#include "engine/pelraw/raw_variants.h"
#include "engine/pelraw/reports.h"
#include "engine/raw/colour/rendering.h"
#include "engine/raw/decode.h"
#include "engine/raw/io/claims.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/prepare.h"
#include "engine/raw/state/state.h"
#include "engine/raw/write_output.h"
#include "engine/report/host.h"
#include "engine/report/messages.h"
#include "engine/report/transcript.h"
#include "engine/resize/variants.h"

namespace pelraw {

namespace {

Ending set_file_times(EntryState& state, Input& input) {
    if (!state.raw_image_count || !state.capture_time) {
        err_printf("%s has no timestamp.\n", input.name.c_str());
        state.outcome().note_failed("no timestamp");
    } else if (state.call.identify_only) {
        out_printf("%10ld%10d %s\n", static_cast<long>(static_cast<int32_t>(state.capture_time)),
                   static_cast<int>(state.shot_order), input.name.c_str());
    } else {
        if (state.report_progress)
            err_printf("%s time set to %d.\n", input.name.c_str(),
                       static_cast<int>(state.capture_time));
        utimbuf times{static_cast<time_t>(state.capture_time),
                      static_cast<time_t>(state.capture_time)};
        utime(input.name.c_str(), &times);
    }
    return Ending::next_input;
}

// A written image goes on to the variant step; a failed one was reported already.
Ending finish_decoding(EntryState& state, Input& input) {
    const OutputTarget target = state.output_target();
    if (decode_input(state, target, input.name.c_str()) == DecodeOutcome::written) {
        state.outcome().note_written(output_name(state, target, input.name.c_str()));
        // Damage found on the way keeps its reason; a whole decode says what rendered it.
        const char* rendered = rendering_text(state.rendering_source);
        if (*rendered && state.outcome().kind == OutcomeKind::written)
            state.outcome().reason = rendered;
        return Ending::variants;
    }
    state.outcome().note_failed("not decoded");
    return Ending::clean_up;
}

// A header whose claims cannot be was reported; nothing was allocated for it.
Ending refuse_claims(EntryState& state) {
    state.outcome().note_failed("size refused: the header claims more than the file holds");
    return Ending::next_input;
}

// A camera's file whose raw data this build cannot decode is one of the run's photos: with -X
// its preview may serve, identified only (-i) it is a raw file like the others, any other
// run fails it with the reason.
Ending settle_undecodable(EntryState& state) {
    if (state.call.raw_variants != RawVariants::off && !state.call.extract_thumbnail)
        return Ending::raw_variants;
    if (!state.call.identify_only)
        report_cannot_decode(state);
    else if (!state.report_progress)
        say_cannot_decode(state);  // the verbose report has said what the file is
    return Ending::next_input;
}

// Everything after the input was opened: identification, reports, decoding.
Ending handle_open_input(EntryState& state, Input& input) {
    input.step = "identify_camera()";
    identify_camera(state);
    input.step = "main()";
    settle_orientation(state);

    if (state.call.set_file_times) return set_file_times(state, input);

    state.write_routine = Writer::write_ppm_tiff;
    if (state.call.extract_thumbnail) {
        if (!state.thumb_offset) {
            err_printf("%s has no thumbnail.\n", input.name.c_str());
            state.outcome().note_failed("no thumbnail");
            return Ending::next_input;
        }
        // Whether the thumbnail is kept depends on its own damage alone (see write_output).
        input.earlier_damage = std::exchange(state.data_error, 0);
        if (!take_thumbnail_as_image(state)) {
            if (!claimed_sides_are_sound(state, true) || !data_backs_the_claim(state))
                return refuse_claims(state);
            return finish_decoding(state, input);
        }
    }
    round_sides_for_loader(state, state.call.extract_thumbnail);

    // An image file that is no camera's raw file goes to its decoder, whatever its name (an
    // editor's TIFF may name the camera that took the photo).
    const bool image = image_kind_of(state) != ImageKind::none;
    const bool undecodable = !image && is_undecodable_camera_file(state);
    if (state.call.identify_only && state.report_progress && state.camera_make[0])
        print_metadata_report(state, input);
    else if (!state.raw_image_count && !image && !jpeg_extension_length(input.name.c_str()) &&
             !undecodable)
        err_printf("Cannot decode file %s\n", input.name.c_str());  // a JPEG goes to its variants
    if (image) return Ending::image_variants;
    if (undecodable) return settle_undecodable(state);
    if (!state.raw_image_count) return Ending::variants;
    if (!size_buffers(state, state.call.extract_thumbnail)) return refuse_claims(state);
    const bool raw_variants =
        state.call.raw_variants != RawVariants::off && !state.call.extract_thumbnail;
    if (state.call.identify_only) {
        if (state.report_progress)
            print_size_report(state);
        else
            out_printf("%s is a %s %s image.\n", input.name.c_str(), state.camera_make,
                       state.camera_model);
        if (!raw_variants) return Ending::next_input;
    }
    if (!data_backs_the_claim(state)) return refuse_claims(state);
    if (raw_variants) return Ending::raw_variants;
    return finish_decoding(state, input);
}

class Run {
public:
    Run(EntryState& state, int arg, int limit, std::deque<std::string> entries)
        : state(state), arg_(arg), limit_(limit), entries_(std::move(entries)) {}

    // 1 when any input failed (see InputOutcome::is_failure), else 0.
    int loop(const char* const* vector) {
        if (state.call.raw_variants != RawVariants::off) collect_twins(vector);
        set_active_sequence(&sequence_);
        // A stop takes effect between inputs, so that no output is left half written.
        try {
            for (; arg_ < limit_ && !engine_host().stop_requested(); arg_++) handle_one(vector);
        } catch (...) {
            sequence_.drain(engine_host());  // tasks in hand still use the sequence
            set_active_sequence(nullptr);
            throw;
        }
        sequence_.drain(engine_host());
        set_active_sequence(nullptr);
        return sequence_.failures() ? 1 : 0;
    }

private:
    // The run's JPEG inputs, so that a raw file whose JPEG is among them is left to it.
    void collect_twins(const char* const* vector) {
        if (state.call.directory_mode) {
            for (const std::string& entry : entries_) twins_.add(state.call.directory_path + entry);
        } else {
            for (int i = arg_; i < limit_; i++) twins_.add(vector[i]);
        }
    }

    // Returns false when the input is to be skipped without a trace.
    bool next_name(const char* const* vector, Input& input, Ending& ending) {
        if (repeat_) {
            input.name = current_;
            repeat_ = false;
            return true;
        }
        if (!state.call.directory_mode) {
            input.name = current_ = vector[arg_];
            return true;
        }
        std::string entry = entries_.empty() ? std::string() : entries_.front();
        if (!entries_.empty()) entries_.pop_front();
        current_ = state.call.directory_path + entry;
        if (current_.size() >= static_cast<size_t>(kPathSize)) {
            out_printf("ERROR: Please recompile using larger filename size\n");
            ending = Ending::clean_up;
            return true;
        }
        input.name = current_;
        return !is_generated_name(current_.c_str());
    }

    void handle_one(const char* const* vector) {
        Input input;
        reset_input_state(state);
        Ending ending = Ending::next_input;
        if (!next_name(vector, input, ending)) return;
        sequence_.wait_below(in_flight_limit(), engine_host());
        Transcript& transcript = sequence_.begin(input.name);
        RecordingInto recording(&transcript);
        state.start_outcome(input.name);
        std::unique_ptr<VariantJob> job;
        try {
            handle_named(input, ending, job);
        } catch (...) {
            finish(transcript);
            throw;
        }
        if (job)
            hand_out(std::move(job), transcript);
        else
            finish(transcript);
        sequence_.flush(engine_host());
    }

    // The input's outcome closes what it said.
    void finish(Transcript& transcript) {
        if (!state.outcome().noted) note_default_outcome(state, transcript.input());
        transcript.outcome(state.outcome());
        sequence_.close(transcript);
    }

    // Inputs in hand at once: one running per engine thread and one queued behind them, so
    // that a thread finishing its input finds the next one ready while the engine thread is
    // still busy helping. A queued input holds no buffers until it runs.
    // With raw decodes, whose number the slots bound, two more: an input whose decode ended
    // early waits only for its turn to be reported, not for its slot.
    size_t in_flight_limit() const {
        const bool raw = state.call.raw_variants != RawVariants::off;
        return static_cast<size_t>(engine_thread_count()) + (raw ? 3 : 1);
    }

    // Decoding and writing of a JPEG input's variants touch nothing of the state, so they run
    // on the engine's threads while the loop goes on identifying later inputs.
    void hand_out(std::unique_ptr<VariantJob> job, Transcript& transcript) {
        std::shared_ptr<VariantJob> shared = std::move(job);
        InputSequence& sequence = sequence_;
        auto task = [shared, &transcript, &sequence] {
            RecordingInto recording(&transcript);
            try {
                run_variant_job(*shared);
            } catch (const std::bad_alloc&) {
                err_printf("%s: Out of memory in %s\n", shared->input_name.c_str(),
                           "run_variant_job()");
                shared->outcome.note_failed("out of memory");
            } catch (...) {
                shared->outcome.note_failed("failed");
            }
            shared->source.reset();
            transcript.outcome(shared->outcome);
            sequence.close(transcript);
        };
        try {
            submit_task(task);
        } catch (const std::bad_alloc&) {
            task();  // no room to queue it: do it here
        }
    }

    void handle_named(Input& input, Ending ending, std::unique_ptr<VariantJob>& job) {
        bool opened = false;
        try {
            if (ending == Ending::clean_up) {
                state.outcome().note_failed("name too long");
            } else {
                state.input_name = input.name.c_str();
                state.input.stream = open_for_reading(state, input.name.c_str());
                if (!state.input.stream) return;
                opened = true;
                ending = handle_open_input(state, input);
                state.data_error |= input.earlier_damage;
                if (ending == Ending::variants) {
                    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(duplicate_input(state),
                                                                           std::fclose);
                    close_input(state);
                    close_output(input);
                    input.step = "generate_variants()";
                    VariantRequest request = variant_request(state);
                    request.reserved = &reserved_;
                    job = plan_variants(request, source.release(), state.outcome());
                    ending = Ending::clean_up;
                } else if (ending == Ending::image_variants) {
                    input.step = "plan_image_variants()";
                    job = plan_image_variants(state, image_kind_of(state), reserved_);
                    close_input(state);
                    close_output(input);
                    ending = Ending::clean_up;
                } else if (ending == Ending::raw_variants) {
                    input.step = "plan_raw_variants()";
                    job = plan_raw_variants(state, twins_.twin_of(input.name), decode_slots_,
                                            reserved_);
                    close_input(state);
                    close_output(input);
                    ending = Ending::clean_up;
                }
            }
        } catch (const FatalError&) {
            close_input(state);
            close_output(input);
            state.outcome().note_failed("decoding failed");
            ending = Ending::clean_up;
        } catch (const std::bad_alloc&) {
            // Whatever ran out of memory, it is this input's out-of-memory failure.
            err_printf("%s: Out of memory in %s\n",
                       input.name.empty() ? current_.c_str() : input.name.c_str(), input.step);
            close_input(state);
            close_output(input);
            state.outcome().note_failed("out of memory");
            ending = Ending::clean_up;
        }
        if (opened && ending == Ending::next_input) {
            close_input(state);
            return;
        }
        close_input(state);
        close_output(input);
        clean_up();
        state.input_name = "";
    }

    void clean_up() {
        release_input_buffers(state);
        if (!state.all_images) return;
        if (++state.selected_image < state.raw_image_count) {
            repeat_ = true;
            arg_--;
        } else {
            state.selected_image = 0;
        }
    }

    EntryState& state;
    int arg_, limit_;
    JpegTwins twins_;
    ReservedOutputs reserved_;
    // Two raw decodes at once: both cores of a small machine busy, at most two pictures held.
    DecodeSlots decode_slots_{2};
    std::deque<std::string> entries_;
    InputSequence sequence_{run_waiting_task};
    std::string current_;
    bool repeat_ = false;
};

}  // namespace

int run_inputs(EntryState& state, int first, int limit, std::deque<std::string> entries,
               const char* const* vector) {
    Run run(state, first, limit, std::move(entries));
    return run.loop(vector);
}

}  // namespace pelraw
