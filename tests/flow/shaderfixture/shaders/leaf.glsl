// leaf
