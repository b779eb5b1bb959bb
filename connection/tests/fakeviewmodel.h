#pragma once

#include "connection/connectionthread.h"
#include "system/systemhelper.h"

#include <QMutex>

#include <atomic>
#include <functional>

// The view model as the connection thread sees it, with its values held the way the worker
// needs them (atomics, or a lock), and a record of the visual states it was given.
class FakeViewModel : public ConnectionThread::ViewModel
{
public:
    std::atomic<bool> doNotChangeDNS { false };
    std::atomic<bool> disableDNS { false };
    std::atomic<bool> gatewayRemoval { false };
    std::atomic<bool> disableLANTraffic { false };
    std::atomic<bool> wintun { false };
    std::atomic<bool> blockIPV6Disabled { false };
    std::atomic<bool> changingLocation { false };
    std::atomic<int> visual { Constants::ConnectState_Disconnected };
    std::atomic<bool> restoreDNSAvailable { false };
    std::atomic<bool> restoreGwFromConfigAvailable { false };
    std::atomic<bool> restoreGwAvailable { false };
    std::atomic<int> restoreDNSNicCalls { 0 };
    std::atomic<int> takeOverFailures { 0 };

    // Called by the worker where it reads the user name (as a connect request begins) and the
    // LAN option (amid the protection put in place on Connected, with the kill switch on): a
    // test acts there, or holds the worker there.
    std::function<void()> whenConnectBegins;
    std::function<void()> whenProtecting;

    void setCredentials(const QString &user, const QString &password)
    {
        QMutexLocker locker(&lock);
        name = user;
        secret = password;
    }
    QList<int> visualHistory() const
    {
        QMutexLocker locker(&lock);
        return history;
    }

    bool optionDoNotChangeDNS() const override { return doNotChangeDNS; }
    bool optionDisableDNS() const override { return disableDNS; }
    bool optionGatewayRemoval() const override { return gatewayRemoval; }
    bool optionDisableLANTraffic() const override
    {
        if (whenProtecting)
            whenProtecting();
        return disableLANTraffic;
    }
    bool optionWintunInUse() const override { return wintun; }
    void disableOptionBlockIPV6() override { blockIPV6Disabled = true; }
    QString username() const override
    {
        if (whenConnectBegins)
            whenConnectBegins();
        QMutexLocker locker(&lock);
        return name;
    }
    QString userpassword() const override
    {
        QMutexLocker locker(&lock);
        return secret;
    }
    bool changingLocationFlag() const override { return changingLocation; }
    Constants::ConnectState visualConnectionState() const override
    {
        return Constants::ConnectState(visual.load());
    }
    void setVisualConnectionState(Constants::ConnectState state) override
    {
        QMutexLocker locker(&lock);
        history << state;
        visual = state;
    }
    void setIsRestoreDNSAvailable(bool available) override { restoreDNSAvailable = available; }
    void setIsRestoreGwFormConfigAvailable(bool available) override
    {
        restoreGwFromConfigAvailable = available;
    }
    void setIsRestoreGwAvailable(bool available) override { restoreGwAvailable = available; }
    void takeOverFailed() override { ++takeOverFailures; }
    // What the view model does: put the recorded DNS servers back, without fetching anything.
    // The restore stays offered while a record is left, whatever the options.
    void restoreDNSNic(bool) override
    {
        SystemHelper *helper = SystemHelper::instance();
        helper->restoreDNSFromConfig();
        restoreDNSAvailable = helper->isRestoreDNSAvailable();
        ++restoreDNSNicCalls;
    }

private:
    mutable QMutex lock;
    QString name = QStringLiteral("alice");
    QString secret = QStringLiteral("secret");
    QList<int> history;
};
