// Shows each select that carries data-v at that value; a value the select
// does not offer (a setting not stored) leaves its first option, the default.
window.addEventListener("DOMContentLoaded", function () {
  var s = document.querySelectorAll("select[data-v]");
  for (var i = 0; i < s.length; i++) {
    var v = s[i].getAttribute("data-v");
    for (var j = 0; j < s[i].options.length; j++)
      if (s[i].options[j].value === v) s[i].value = v;
  }
});
