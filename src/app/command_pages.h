// The help pages of the commands (`dovrel help <command>`), one per row of
// the command table, which points at them.
#pragma once

#include "cli/command.h"

namespace dovrel {

// Memories and recall (command_pages_memory.cc).
extern const CommandPage kRememberPage, kRecallPage, kGetPage, kUpdatePage, kPreferPage,
    kVerifyPage, kForgetPage, kPromotePage, kHistoryPage, kRestorePage;

// Activity, measures, leads, declarations and context (command_pages_activity.cc).
extern const CommandPage kLogPage, kEventsPage, kLeadPage, kMeasurePage, kScopePage, kKindPage,
    kContextPage, kBriefPage, kHookRecallPage, kEnvPage, kBootstrapPage, kInitPage;

// The spine, hygiene, exchange, upkeep and the front end (command_pages_store.cc).
extern const CommandPage kAxiomPage, kStandardPage, kDescribePage, kGlobalPage, kPublishPage,
    kNotePage, kReleasePage, kRelabelPage, kAbsorbPage, kMapPage, kReviewPage, kSnapshotPage,
    kPrunePage, kExportPage, kImportPage, kDoctorPage, kBackupPage, kReindexPage, kVacuumPage,
    kStatsPage, kVersionPage, kMcpPage, kHelpPage;

}  // namespace dovrel
