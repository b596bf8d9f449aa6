/*
 * Opens, or joins, one transaction on a database connection for the life of a group object, and
 * commits it when the group is destroyed, so the stores written in between share that one commit.
 * begin is the shared step: it leaves the optional empty when there is no connection or the
 * transaction cannot start, and the destructor then has nothing to commit. afterCommit hands a
 * callback to the connection's end-of-transaction queue, or runs it at once with true when there
 * is no connection.
 */
#include "store/ZarnPCommitGroup.h"

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPSqLiteDb.h"

namespace zarn {

ZarnPCommitGroup::ZarnPCommitGroup(const std::shared_ptr<ZarnPSqLiteDb>& db, ZarnPDurability durability,
                                   const char* domain)
    : domain_(domain) {
    begin(transaction_, db, durability, domain, "Writing the run");
}

void ZarnPCommitGroup::begin(std::optional<ZarnPTransaction>& transaction,
                             const std::shared_ptr<ZarnPSqLiteDb>& db, ZarnPDurability durability,
                             const char* domain, const char* what) {
    auto connection = db ? db->database() : nullptr;
    if (!connection)
        return;
    try {
        // A begin that throws leaves `transaction` empty, so the run goes on and each store
        // commits by itself.
        transaction.emplace(connection, durability, ZarnPTransaction::Mode::JoinOrBegin);
    } catch (const ZarnPDatabaseException& e) {
        LogWarn(domain, "%@ without one transaction: %@", what, e.what());
    }
}

void ZarnPCommitGroup::afterCommit(const std::shared_ptr<ZarnPSqLiteDb>& db,
                                   std::function<void(bool committed)> action, ZarnPDurability durability) {
    auto connection = db ? db->database() : nullptr;
    if (connection)
        connection->runAfterCommit(std::move(action), durability);
    else if (action)
        action(true);
}

ZarnPCommitGroup::~ZarnPCommitGroup() {
    if (!transaction_)
        return;
    // Only the database's own exception is caught here; it is logged with its error and not
    // rethrown.
    try {
        transaction_->commit();
    } catch (const ZarnPDatabaseException& e) {
        LogNsError(domain_, e.error(), "Failed to commit the writes of the run");
    }
}

}  // namespace zarn
