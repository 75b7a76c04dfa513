#pragma once
// Events with prioritised listeners. A listener is held by an ofEventListener token: the
// registration lasts as long as the token, so an object that keeps its tokens as members
// can never be called after its destruction. Listeners run in ascending priority and, within
// one priority, in registration order. A listener may return true to consume the event;
// later listeners then do not see it.
//
// Thread safety: listeners may be added, removed and notified from any thread; the list is
// copied under a lock before notification, so a listener may remove itself while it runs.
// Listeners run on the notifying thread. Nothing fails: notify returns whether a listener
// consumed the event.

#include "ofConstants.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

class ofEventListener {
public:
	ofEventListener() = default;
	explicit ofEventListener(std::function<void()> remover) : remover(std::move(remover)) {}
	ofEventListener(const ofEventListener&) = delete;
	ofEventListener& operator=(const ofEventListener&) = delete;
	ofEventListener(ofEventListener&& other) noexcept : remover(std::move(other.remover)) { other.remover = nullptr; }
	ofEventListener& operator=(ofEventListener&& other) noexcept {
		if (this != &other) {
			unsubscribe();
			remover = std::move(other.remover);
			other.remover = nullptr;
		}
		return *this;
	}
	~ofEventListener() { unsubscribe(); }

	void unsubscribe() {
		if (remover) {
			auto r = std::move(remover);
			remover = nullptr;
			r();
		}
	}
	bool isSubscribed() const { return static_cast<bool>(remover); }

private:
	std::function<void()> remover;
};

// Keeps any number of listener tokens alive together.
class ofEventListeners {
public:
	void push(ofEventListener&& listener) { listeners.push_back(std::move(listener)); }
	void unsubscribeAll() { listeners.clear(); }

private:
	std::vector<ofEventListener> listeners;
};

template <typename T>
class ofEvent {
public:
	using Callback = std::function<bool(T&)>;

	ofEvent() : data(std::make_shared<Data>()) {}
	// Copying an event gives a fresh event with no listeners (listeners belong to one event).
	ofEvent(const ofEvent&) : data(std::make_shared<Data>()) {}
	ofEvent& operator=(const ofEvent&) { return *this; }

	// fn is either void(T&) or bool(T&) (true consumes the event).
	template <typename F>
	ofEventListener newListener(F&& fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
		Callback callback;
		if constexpr (std::is_same_v<std::invoke_result_t<F, T&>, bool>) {
			callback = std::forward<F>(fn);
		} else {
			callback = [f = std::forward<F>(fn)](T& args) mutable {
				f(args);
				return false;
			};
		}
		uint64_t id;
		{
			std::lock_guard<std::mutex> lock(data->mutex);
			id = ++data->nextId;
			Entry entry{priority, id, std::make_shared<Callback>(std::move(callback))};
			auto position = std::upper_bound(data->entries.begin(), data->entries.end(), priority,
				[](int p, const Entry& e) { return p < e.priority; });
			data->entries.insert(position, std::move(entry));
		}
		std::weak_ptr<Data> weak = data;
		return ofEventListener([weak, id]() {
			if (auto d = weak.lock()) {
				std::lock_guard<std::mutex> lock(d->mutex);
				d->entries.erase(std::remove_if(d->entries.begin(), d->entries.end(),
									 [id](const Entry& e) { return e.id == id; }),
					d->entries.end());
			}
		});
	}

	// Returns true when a listener consumed the event.
	bool notify(T& args) {
		std::vector<Entry> snapshot;
		{
			std::lock_guard<std::mutex> lock(data->mutex);
			snapshot = data->entries;
		}
		for (auto& entry : snapshot) {
			if (!isRegistered(entry.id)) continue;
			if ((*entry.callback)(args)) return true;
		}
		return false;
	}

	size_t size() const {
		std::lock_guard<std::mutex> lock(data->mutex);
		return data->entries.size();
	}

private:
	struct Entry {
		int priority;
		uint64_t id;
		std::shared_ptr<Callback> callback;
	};
	struct Data {
		mutable std::mutex mutex;
		std::vector<Entry> entries;
		uint64_t nextId = 0;
	};

	bool isRegistered(uint64_t id) const {
		std::lock_guard<std::mutex> lock(data->mutex);
		for (auto& e : data->entries)
			if (e.id == id) return true;
		return false;
	}

	std::shared_ptr<Data> data;
};

template <typename T, typename F>
ofEventListener ofAddListener(ofEvent<T>& event, F&& fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
	return event.newListener(std::forward<F>(fn), priority);
}

template <typename T>
bool ofNotifyEvent(ofEvent<T>& event, T& args) {
	return event.notify(args);
}
