/*
 * Keeps ownership trees of components and symmetric free-notification links between them. A
 * component's destructor runs in three steps: it unlinks and notifies each linked component, then
 * deletes its owned components, then leaves its owner, which tells the owner and the owner's other
 * components. Notification forgets a removed component and passes each notice down the owned tree.
 */
#include "settings/Controls.h"

#include <algorithm>

namespace {
void Erase(std::vector<TComponent *> &List, TComponent *Item) {
  List.erase(std::remove(List.begin(), List.end(), Item), List.end());
}
} // namespace

TComponent::TComponent(TComponent *AOwner) : FOwner(nullptr) {
  if (AOwner != nullptr)
    AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The entry is popped before Notification runs, so the RemoveFreeNotification call inside it
  // finds no link left on either side.
  while (!FFreeNotifies.empty()) {
    TComponent *Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(Other->FFreeNotifies, this);
    Other->Notification(this, TOperation::opRemove);
  }
  while (!FComponents.empty())
    delete FComponents.back(); // each one takes itself off the list
  if (FOwner != nullptr)
    FOwner->RemoveComponent(this);
}

// Links are kept on both sides and never duplicated: a second call adds nothing, and a null
// component or this one is ignored.
void TComponent::FreeNotification(TComponent *AComponent) {
  if (AComponent == nullptr || AComponent == this)
    return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent *AComponent) {
  if (AComponent == nullptr)
    return;
  Erase(FFreeNotifies, AComponent);
  Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent *AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove)
    RemoveFreeNotification(AComponent);
  // A copy: a component may be added or go while the notice passes on.
  std::vector<TComponent *> Owned = FComponents;
  for (TComponent *Child : Owned)
    if (std::find(FComponents.begin(), FComponents.end(), Child) != FComponents.end())
      Child->Notification(AComponent, Operation);
}

void TComponent::InsertComponent(TComponent *AComponent) {
  AComponent->FOwner = this;
  FComponents.push_back(AComponent);
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent *AComponent) {
  Erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, TOperation::opRemove);
}
