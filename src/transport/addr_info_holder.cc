/*
 * Releases address lists through env_, both on replacement and at destruction.
 */
#include "transport/addr_info_holder.h"

namespace reportsdk {

void CAddrInfoHolder::Reset(addrinfo* list) {
  if (list_ != nullptr) env_->FreeAddressList(list_);
  list_ = list;
}

}  // namespace reportsdk
