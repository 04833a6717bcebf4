// The small part of a component toolkit that the non-visual components need:
// ownership with removal notices, and controls that show a text. A window
// toolkit adapter (the GUI module's widgets) derives its controls from
// TControl.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class TOperation { opInsert, opRemove };

// A component belongs to its owner, which destroys it. When a component goes,
// its owner and every component it owns hear of it through Notification, and
// so does every component that asked for a FreeNotification.
class TComponent {
public:
  explicit TComponent(TComponent *AOwner);
  virtual ~TComponent();
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;

  TComponent *Owner() const { return FOwner; }

  // AComponent and this one each hear of the other's destruction, whoever
  // owns them.
  void FreeNotification(TComponent *AComponent);
  void RemoveFreeNotification(TComponent *AComponent);

protected:
  // Told of AComponent's insertion or removal. Overrides call the inherited
  // one, which forgets a removed component and passes the notice on to the
  // owned components.
  virtual void Notification(TComponent *AComponent, TOperation Operation);

private:
  void InsertComponent(TComponent *AComponent);
  void RemoveComponent(TComponent *AComponent);

  TComponent *FOwner;
  std::vector<TComponent *> FComponents;   // owned, destroyed with this one
  std::vector<TComponent *> FFreeNotifies; // told when this one goes, and tell it
};

// A control whose text can be set through its published string properties
// by name ("Caption" for labels and the like, "Text" for edit fields).
class TControl : public TComponent {
public:
  using TComponent::TComponent;

  // Whether the control publishes a string property called Name.
  virtual bool HasStringProperty(std::string_view Name) const = 0;
  // Sets that property; a name the control does not publish is ignored.
  virtual void SetStringProperty(std::string_view Name, const std::string &Value) = 0;
};
