$1FFFFFFFF
Nine digits
