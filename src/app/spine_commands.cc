/*
 * Binds the commands for axioms, standards, published lessons, notes, project descriptions and
 * releases. Each command fills an argument struct from its flags, completes it from the positional
 * words, and then makes one call into the spine code with the store and the output. axiom and
 * standard share one reader for their add and rm words. note has the most involved prepare step,
 * since it must decide whether a message is being sent before it may read standard input.
 */
#include "app/spine_commands.h"

#include <array>
#include <iterator>
#include <sstream>

#include "base/files.h"
#include "cli/args.h"
#include "spine/axioms.h"
#include "spine/describe.h"
#include "spine/lessons.h"
#include "spine/notes.h"
#include "spine/release.h"

namespace dovrel {
namespace {

// Shared by axiom and standard through ReadAddRm, so a word added here becomes a sub-command of
// both.
constexpr std::array<std::string_view, 2> kAddRm = {"add", "rm"};

// The sub-command and its word: the text for add, the id for rm (unless
// --id gave it).
Status ReadAddRm(CommandCall& call, std::string& sub_out, std::string& text, int64_t& id) {
  // With no words the sub-command is "list", and text and id then keep what the flags gave them.
  SubWords words = sub(call.words, "list", kAddRm);
  sub_out = words.sub;
  // An empty text is not refused here, which lets `standard add --from 12` through with from_id 12
  // and no text of its own.
  if (words.sub == "add") text = words.first;
  // An id of 0 means that --id was not given. With `axiom rm 4 --id 9` the id stays 9 and the word
  // 4 is never parsed.
  if (words.sub == "rm" && id == 0) {
    // argID takes a list of words, so the single word is wrapped in one. A missing word leaves the
    // list empty, and argID then sees no word at all rather than one blank word.
    std::vector<std::string> first;
    if (!words.first.empty()) first.push_back(words.first);
    ASSIGN_OR_RETURN(id, argID(first));
  }
  return Ok();
}

// --- axiom ------------------------------------------------------------------

void AxiomFlags(FlagSet& f, AxiomArgs& a) {
  f.String("why", &a.why, "", "what it prevents");
  f.Int("id", &a.id, 0, "");
}

Status AxiomPrepare(AxiomArgs& a, CommandCall& call) {
  return ReadAddRm(call, a.sub, a.text, a.id);
}

Status AxiomRun(AxiomArgs& a, CommandCall& call) { return AxiomCommand(*call.store, call.out, a); }

// --- standard ---------------------------------------------------------------

void StandardFlags(FlagSet& f, StandardArgs& a) {
  f.String("why", &a.why, "", "");
  f.String("category", &a.category, "general", "stack | security | deploy | ...");
  // The source memory has its own field, apart from --id, because ReadAddRm treats id as the entry
  // to remove.
  f.Int("from", &a.from_id, 0, "lift the text from a memory");
  f.Int("id", &a.id, 0, "");
}

Status StandardPrepare(StandardArgs& a, CommandCall& call) {
  return ReadAddRm(call, a.sub, a.text, a.id);
}

Status StandardRun(StandardArgs& a, CommandCall& call) {
  return StandardCommand(*call.store, call.out, a);
}

// --- publish ----------------------------------------------------------------

void PublishFlags(FlagSet& f, PublishArgs& a) {
  f.String("why", &a.why, "", "why other projects should see it");
}

Status PublishPrepare(PublishArgs& a, CommandCall& call) {
  // The id of the memory is the only positional input, and an error in it ends the command before
  // Publish is called.
  ASSIGN_OR_RETURN(a.id, argID(call.words));
  return Ok();
}

Status PublishRun(PublishArgs& a, CommandCall& call) { return Publish(*call.store, call.out, a); }

// --- note -------------------------------------------------------------------

struct NoteBinding {
  NoteArgs args;
  const FlagSet* flags = nullptr;  // to tell a given --expires 0 from none
  bool json = false;
};

void NoteFlags(FlagSet& f, NoteBinding& b) {
  NoteArgs& a = b.args;
  f.String("ref", &a.ref, "", "");
  f.String("kind", &a.kind, "note", "note | prompt");
  f.Int("expires", &a.expires, 0, "days until it drops out of their brief");
  f.Int("read", &a.read, 0, "read one in full");
  f.Int("ack", &a.ack, 0, "done with it");
  f.Bool("inbox", &a.inbox, false, "");
  f.Int("n", &a.n, 10, "");
  b.flags = &f;
}

// All of `in` (at most kMaxBodyReadBytes), trailing line feeds removed.
Result<std::string> ReadStream(std::istream& in) {
  // Only line feeds at the very end go: "a\nb\n\n" becomes "a\nb", "a\r\n" keeps its carriage
  // return, and a text of nothing but line feeds becomes empty. An error from the capped read is
  // returned unchanged.
  ASSIGN_OR_RETURN(std::string text, ReadStreamCapped(in, kMaxBodyReadBytes, "standard input"));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Status NotePrepare(NoteBinding& b, CommandCall& call) {
  NoteArgs& a = b.args;
  a.json = b.json;
  // The number alone cannot tell an omitted flag from a zero: `--expires 0` gives has_exp true
  // with expires 0, and no flag gives has_exp false with the same 0. This is settled before the
  // early return below, so has_exp holds for every form of the command.
  const Flag* expires = b.flags->Lookup("expires");
  a.has_exp = expires != nullptr && expires->set;
  if (!call.words.empty()) {
    // The first word is the recipient and the rest is the message: `note web please rebuild` sets
    // to to "web" and joins the other two words as the body.
    a.to = call.words.front();
    a.body = JoinWords(std::span(call.words).subspan(1));
  }
  // Only sending needs a body. Listing, reading, acknowledging and the inbox return here, before
  // any read of standard input, which could otherwise leave the command waiting at a terminal for
  // text it does not use.
  if (a.to.empty() || a.read > 0 || a.ack > 0 || a.inbox) return Ok();
  // A tool call has no standard input of its own: it reads as empty.
  std::istringstream none;
  std::istream& in = call.in != nullptr ? *call.in : none;
  // readBody gets the address of `in`, which is never null, whereas RememberPrepare passes call.in
  // as it stands.
  ASSIGN_OR_RETURN(a.body, readBody(a.body, "", &in));
  // If that leaves no text or a bare dash, the message is taken from the stream, so `note web` can
  // have its text piped in. An empty body is not refused at this point and goes on to NoteCommand.
  if (a.body.empty() || a.body == "-") {
    ASSIGN_OR_RETURN(a.body, ReadStream(in));
  }
  return Ok();
}

Status NoteRun(NoteBinding& b, CommandCall& call) {
  return NoteCommand(*call.store, call.out, b.args);
}

// --- describe ---------------------------------------------------------------

void DescribeFlags(FlagSet& f, DescribeArgs& a) {
  f.String("does", &a.does, "", "");
  f.String("provides", &a.provides, "", "");
  f.String("keywords", &a.keywords, "", "");
  f.String("stack", &a.stack, "", "");
  f.String("status", &a.status, "", "");
  f.String("visibility", &a.visibility, "", "described | listed");
  f.Bool("sync", &a.sync, false, "restamp and push to the index");
}

Status DescribePrepare(DescribeArgs& a, CommandCall& call) {
  // The words are optional here: without them the text is empty and the flags alone say what to
  // do, as in `describe --sync`.
  a.text = JoinWords(call.words);
  return Ok();
}

Status DescribeRun(DescribeArgs& a, CommandCall& call) {
  return Describe(*call.store, call.out, a);
}

// --- global -----------------------------------------------------------------

void GlobalFlags(FlagSet& f, GlobalArgs& a) {
  f.String("find", &a.find, "", "search the project index");
  f.String("recall", &a.recall, "", "search published lessons");
  f.Int("n", &a.n, 10, "");
}

Status GlobalRun(GlobalArgs& a, CommandCall& call) { return Global(*call.store, call.out, a); }

// --- release ----------------------------------------------------------------

void ReleaseFlags(FlagSet& f, ReleaseArgs& a) { f.String("notes", &a.notes, "", ""); }

Status ReleasePrepare(ReleaseArgs& a, CommandCall& call) {
  // The version is required and is checked only for being there. It stays text, its form is not
  // examined here, and words after the first are ignored.
  if (call.words.empty()) return Fail("release needs a version, e.g. 26073001");
  a.version = call.words.front();
  return Ok();
}

Status ReleaseRun(ReleaseArgs& a, CommandCall& call) { return Release(*call.store, call.out, a); }

}  // namespace

BoundCommand BindAxiom(FlagSet& flags) {
  return BindCommand<AxiomArgs, AxiomFlags, AxiomPrepare, AxiomRun>(flags);
}

BoundCommand BindStandard(FlagSet& flags) {
  return BindCommand<StandardArgs, StandardFlags, StandardPrepare, StandardRun>(flags);
}

BoundCommand BindPublish(FlagSet& flags) {
  return BindCommand<PublishArgs, PublishFlags, PublishPrepare, PublishRun>(flags);
}

BoundCommand BindNote(FlagSet& flags) {
  return BindCommand<NoteBinding, NoteFlags, NotePrepare, NoteRun>(flags);
}

BoundCommand BindDescribe(FlagSet& flags) {
  return BindCommand<DescribeArgs, DescribeFlags, DescribePrepare, DescribeRun>(flags);
}

BoundCommand BindGlobal(FlagSet& flags) {
  // Both searches are given as flags, so positional words are not read and there is nothing to
  // prepare.
  return BindCommand<GlobalArgs, GlobalFlags, NoPrepare<GlobalArgs>, GlobalRun>(flags);
}

BoundCommand BindRelease(FlagSet& flags) {
  return BindCommand<ReleaseArgs, ReleaseFlags, ReleasePrepare, ReleaseRun>(flags);
}

}  // namespace dovrel
