/*
 * Keeps one piece of real state, the offer delegate, held through a weak pointer so the double
 * never keeps that delegate alive. Every query gives the answer that blocks nothing: a zero
 * cooldown period, no cooldown, no abort, no cooldown group and no wider match range. Every offer,
 * show, cancel, monitor and dealloc call returns without effect.
 */
#pragma once
// A common matching that only keeps its offer delegate: for tests of the callers that link
// themselves in but run no match.
#include <memory>

#include "services/ZarnPCommonMatching.h"

namespace zarn::test {

class DelegateOnlyCommonMatching : public ZarnPCommonMatching {
  public:
    // Replaces any earlier delegate; setting an empty weak pointer clears it.
    void setDelegate(std::weak_ptr<ZarnPMatchServiceOfferNotificationDelegate> d) override {
        delegate_ = std::move(d);
    }
    // Gives null once the last other owner has released the delegate, so a caller must check the
    // result before calling through it.
    std::shared_ptr<ZarnPMatchServiceOfferNotificationDelegate> delegate() const override {
        return delegate_.lock();
    }
    int getCooldownPeriod() override { return 0; }
    bool isInCooldown(int) override { return false; }
    bool shouldAbortMatchRunBecauseOfCoolDown() override { return false; }
    bool isInCooldownGroup(const std::vector<ZarnPCooldownGroup>&, int, int) override { return false; }
    bool shouldIncreaseMatchRange() override { return false; }
    void monitorNotifications(const std::vector<ZarnPNotificationWithDistance>&) override {}
    void cancelNotifications(const std::set<std::string>&, int) override {}
    void saveSentDwellingNotification(const std::string&, Date) override {}
    // Returns the expired list it was given, unchanged and in the same order, whatever the first
    // argument.
    std::vector<ZarnPLocalNotificationDaoExpiredNotification> shownDwellingNotifications(
        int, std::vector<ZarnPLocalNotificationDaoExpiredNotification> expired) override {
        return expired;
    }
    void endWaitingDwellings() override {}
    void offerNotifications(const std::vector<ZarnPNotification>&, int,
                            const std::shared_ptr<ZarnPBackgroundTask>&,
                            const std::shared_ptr<ZarnPContext>&) override {}
    void sendNotificationsToFilter(const std::vector<NotificationRequest>&,
                                   const std::shared_ptr<ZarnPBackgroundTask>&,
                                   const std::shared_ptr<ZarnPContext>&) override {}
    void showNotifications(const std::vector<NotificationRequest>&, const std::vector<NotificationRequest>&,
                           const std::shared_ptr<ZarnPBackgroundTask>&,
                           const std::shared_ptr<ZarnPContext>&) override {}
    void notificationIsOffered(const std::string&) override {}
    void filteredNotificationsDealloc(const std::vector<NotificationRequest>&) override {}
    void filteredGeotriggerDealloc(const std::vector<std::shared_ptr<ZarnGeotrigger>>&) override {}

  private:
    // Weak, so the double adds no ownership cycle with a delegate that itself holds the matching.
    std::weak_ptr<ZarnPMatchServiceOfferNotificationDelegate> delegate_;
};

}  // namespace zarn::test
