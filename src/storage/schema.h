#pragma once
// The statements that lay out a capsule database: the base batch that every open runs, the
// migration ledger, and the dated migrations with the statements each one carries.

#include <span>
#include <string_view>

namespace qm::schema {

// CREATE TABLE / CREATE INDEX IF NOT EXISTS statements of the base batch, in the order they run:
// 23 tables and 32 indexes in their final layout.
std::span<const std::string_view> base_statements();

// The ledger of applied migrations.
extern const std::string_view kCreateSchemaMigrations;

// How a migration changes the database.
enum class MigrationKind {
  batch,          // CREATE ... IF NOT EXISTS statements, safe to repeat
  add_columns,    // ALTER TABLE ADD COLUMN, each guarded by a column test
  batch_backfill  // a batch followed by the fragment backfill
};

// One guarded column of an add-columns migration.
struct ColumnAddition {
  std::string_view table;
  std::string_view column;
  std::string_view alter_statement;
};

struct Migration {
  std::string_view id;
  MigrationKind kind;
  // For batch and batch_backfill: the statements, in order.
  std::span<const std::string_view> statements;
  // For add_columns: the guarded columns, in order, then `statements` (run after the columns).
  std::span<const ColumnAddition> columns;
};

// The dated migrations in the order they run: the 18 of the capsule format, then our own.
std::span<const Migration> migrations();

// The names of the triggers that keep `saved_memory_item_changes` (migration 022), for the readers
// that trust its count.
std::span<const std::string_view> saved_memory_item_change_triggers();

// The one statement of migration 004's second step: copies the legacy fragments into
// `annotations`, skipping any that an earlier run already copied.
extern const std::string_view kFragmentBackfill;

}  // namespace qm::schema
